import { useState, type FormEvent } from 'react';
import type { Translate } from '../../i18n';

export interface LoginForm {
  login: string;
  password: string;
  remember: boolean;
}

export interface RegisterForm {
  login: string;
  email: string;
  password: string;
  confirmPassword: string;
}

export interface SignInActions {
  t: Translate;
  // Resolves after a sign-in; rejects with the failure (the store has shown its notice).
  onLogin(payload: LoginForm & { totpCode?: string }): Promise<unknown>;
  onRegister(payload: RegisterForm): Promise<unknown>;
  // Whether a failed sign-in's text is the network asking for a second factor.
  isSecondFactorDemand(text: string): boolean;
  // The text of a failure, as the page words it.
  failureText(failure: unknown, fallback: string): string;
}

const EMPTY_LOGIN: LoginForm = { login: '', password: '', remember: true };
const EMPTY_REGISTER: RegisterForm = { login: '', email: '', password: '', confirmPassword: '' };

// The sign-in view's state: which form is shown, what is typed in each, and the code
// step. A sign-in the network answers with a second-factor demand keeps the credentials
// it was tried with until the code is confirmed or the dialog is closed.
export function useSignIn(actions: SignInActions) {
  const [mode, setMode] = useState<'login' | 'register'>('login');
  const [loginForm, setLoginForm] = useState(EMPTY_LOGIN);
  const [registerForm, setRegisterForm] = useState(EMPTY_REGISTER);
  const [codeDialogOpen, setCodeDialogOpen] = useState(false);
  const [code, setCode] = useState('');
  const [pendingCredentials, setPendingCredentials] = useState<LoginForm | null>(null);

  const closeCodeDialog = () => {
    setCodeDialogOpen(false);
    setPendingCredentials(null);
    setCode('');
  };

  const submitLogin = (event: FormEvent) => {
    event.preventDefault();
    const attempt = { ...loginForm };
    actions.onLogin(attempt).catch((failure: unknown) => {
      const text = actions.failureText(failure, actions.t('auth.errorFallback'));
      if (!actions.isSecondFactorDemand(text)) return;
      setPendingCredentials(attempt);
      setCode('');
      setCodeDialogOpen(true);
    });
  };

  const confirmCode = () => {
    if (!pendingCredentials) return;
    actions.onLogin({ ...pendingCredentials, totpCode: code }).then(closeCodeDialog, () => undefined);
  };

  const submitRegister = (event: FormEvent) => {
    event.preventDefault();
    actions.onRegister({ ...registerForm }).catch(() => undefined);
  };

  return {
    mode,
    setMode,
    loginForm,
    setLoginForm,
    registerForm,
    setRegisterForm,
    submitLogin,
    submitRegister,
    codeDialog: {
      open: codeDialogOpen,
      code,
      setCode,
      canConfirm: pendingCredentials !== null,
      confirm: confirmCode,
      close: closeCodeDialog,
    },
  };
}
