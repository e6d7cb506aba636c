import { useMemo, useState, type FormEvent } from 'react';
import { ChevronRight } from 'lucide-react';
import { errorText } from '../../api/errorText';
import logo from '../../artwork/logo.svg';
import artwork from '../../artwork/signin-art.svg';
import { translator, type Translate } from '../../i18n';
import { isTwoFactorMessage } from '../../errors/describeError';
import { useLauncherApi, useLauncherLanguage, useLauncherStore, useLauncherStoreApi } from '../../store';
import { dragOnPress } from '../../ui/windowDrag';
import { WindowButtons, type WindowActions } from '../../ui/WindowButtons';
import { CodeDialog } from './CodeDialog';
import { fieldMarks } from './codeInput';
import './auth.css';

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

export interface AuthScreenProps {
  t: Translate;
  isAuthLoading: boolean;
  error: string | null;
  // Resolves after a sign-in; rejects with the failure (the store has shown its notice).
  onLogin(payload: LoginForm & { totpCode?: string }): Promise<unknown>;
  onRegister(payload: RegisterForm): Promise<unknown>;
  // Whether a failed sign-in's text is the network asking for a second factor.
  isSecondFactorDemand(text: string): boolean;
  // The text of a failure, as the page words it.
  failureText(failure: unknown, fallback: string): string;
  window: WindowActions;
}

const EMPTY_LOGIN: LoginForm = { login: '', password: '', remember: true };
const EMPTY_REGISTER: RegisterForm = { login: '', email: '', password: '', confirmPassword: '' };

export function AuthScreen(props: AuthScreenProps) {
  const { t, isAuthLoading, error } = props;
  const [authMode, setAuthMode] = useState<'login' | 'register'>('login');
  const [loginForm, setLoginForm] = useState(EMPTY_LOGIN);
  const [registerForm, setRegisterForm] = useState(EMPTY_REGISTER);
  const [codeDialogOpen, setCodeDialogOpen] = useState(false);
  const [codeInput, setCodeInput] = useState('');
  const [pendingCredentials, setPendingCredentials] = useState<LoginForm | null>(null);
  const marks = fieldMarks(error);

  const closeDialog = () => {
    setCodeDialogOpen(false);
    setPendingCredentials(null);
    setCodeInput('');
  };

  const submitLogin = (event: FormEvent) => {
    event.preventDefault();
    const attempt = { ...loginForm };
    props.onLogin(attempt).catch((failure: unknown) => {
      const text = props.failureText(failure, t('auth.errorFallback'));
      if (!props.isSecondFactorDemand(text)) return;
      setPendingCredentials(attempt);
      setCodeInput('');
      setCodeDialogOpen(true);
    });
  };

  const confirmCode = () => {
    if (!pendingCredentials) return;
    props.onLogin({ ...pendingCredentials, totpCode: codeInput }).then(closeDialog, () => undefined);
  };

  const submitRegister = (event: FormEvent) => {
    event.preventDefault();
    props.onRegister({ ...registerForm }).catch(() => undefined);
  };

  const field = (invalid: boolean) => (invalid ? 'auth-input invalid-input' : 'auth-input');

  return (
    <div className="reference-shell auth-reference-shell">
      <header className="reference-topbar auth-topbar" onMouseDown={dragOnPress(props.window.startDrag)}>
        <div className="reference-brand auth-brand" data-drag-region />
        <div className="reference-spacer auth-spacer" data-drag-region />
        <WindowButtons actions={props.window} />
      </header>

      <div className="auth-split-stage page-transition">
        <div className="auth-artwork">
          <img src={artwork} alt={t('auth.artworkAlt')} draggable={false} />
        </div>

        <div className="auth-dialog-column">
          <div className={`auth-dialog-card${authMode === 'register' ? ' register-mode' : ''}`}>
            <img className="auth-logo" src={logo} alt="Tarnvel" draggable={false} />
            <div className="auth-tabs" role="tablist">
              <button
                type="button"
                role="tab"
                aria-selected={authMode === 'login'}
                className={`auth-tab${authMode === 'login' ? ' active' : ''}`}
                onClick={() => setAuthMode('login')}
              >
                {t('auth.loginTab')}
              </button>
              <button
                type="button"
                role="tab"
                aria-selected={authMode === 'register'}
                className={`auth-tab${authMode === 'register' ? ' active' : ''}`}
                onClick={() => setAuthMode('register')}
              >
                {t('auth.registerTab')}
              </button>
            </div>

            {authMode === 'login' ? (
              <form className="auth-form" onSubmit={submitLogin}>
                <input
                  className={field(marks.login)}
                  name="login"
                  autoComplete="username"
                  placeholder={t('auth.loginPlaceholder')}
                  value={loginForm.login}
                  onChange={(e) => setLoginForm({ ...loginForm, login: e.target.value })}
                />
                <input
                  className={field(marks.password)}
                  name="password"
                  type="password"
                  autoComplete="current-password"
                  placeholder={t('auth.passwordPlaceholder')}
                  value={loginForm.password}
                  onChange={(e) => setLoginForm({ ...loginForm, password: e.target.value })}
                />
                <button type="submit" className="auth-submit-button" disabled={isAuthLoading}>
                  {isAuthLoading ? t('auth.loginLoading') : t('auth.loginSubmit')}
                  <ChevronRight size={18} aria-hidden="true" />
                </button>
                <button type="button" className="auth-secondary-button" onClick={() => setAuthMode('register')}>
                  {t('auth.goRegister')}
                </button>
              </form>
            ) : (
              <form className="auth-form" onSubmit={submitRegister}>
                <input
                  className={field(marks.login)}
                  name="register-login"
                  autoComplete="username"
                  placeholder={t('auth.registerLoginPlaceholder')}
                  value={registerForm.login}
                  onChange={(e) => setRegisterForm({ ...registerForm, login: e.target.value })}
                />
                <input
                  className={field(marks.email)}
                  name="register-email"
                  type="email"
                  autoComplete="email"
                  placeholder={t('auth.registerEmailPlaceholder')}
                  value={registerForm.email}
                  onChange={(e) => setRegisterForm({ ...registerForm, email: e.target.value })}
                />
                <input
                  className={field(marks.password)}
                  name="register-password"
                  type="password"
                  autoComplete="new-password"
                  placeholder={t('auth.registerPasswordPlaceholder')}
                  value={registerForm.password}
                  onChange={(e) => setRegisterForm({ ...registerForm, password: e.target.value })}
                />
                <input
                  className={field(marks.password)}
                  name="register-confirm"
                  type="password"
                  autoComplete="new-password"
                  placeholder={t('auth.registerConfirmPlaceholder')}
                  value={registerForm.confirmPassword}
                  onChange={(e) => setRegisterForm({ ...registerForm, confirmPassword: e.target.value })}
                />
                <button type="submit" className="auth-submit-button" disabled={isAuthLoading}>
                  {isAuthLoading ? t('auth.registerLoading') : t('auth.registerSubmit')}
                  <ChevronRight size={18} aria-hidden="true" />
                </button>
                <button type="button" className="auth-secondary-button" onClick={() => setAuthMode('login')}>
                  {t('auth.haveAccount')}
                </button>
              </form>
            )}
          </div>
        </div>
      </div>

      {codeDialogOpen && (
        <CodeDialog
          t={t}
          code={codeInput}
          busy={isAuthLoading}
          canConfirm={pendingCredentials !== null}
          onCodeChange={setCodeInput}
          onConfirm={confirmCode}
          onClose={closeDialog}
        />
      )}
    </div>
  );
}

// The sign-in view as the launcher shows it: it reads the store and calls its actions.
export function AuthView() {
  const isAuthLoading = useLauncherStore((state) => state.isAuthLoading);
  const error = useLauncherStore((state) => state.error);
  const language = useLauncherLanguage();
  const store = useLauncherStoreApi();
  const api = useLauncherApi();
  const t = useMemo(() => translator(language), [language]);
  const window = useMemo<WindowActions>(
    () => ({
      minimize: () => api.minimizeWindow(),
      close: () => api.closeWindow(),
      startDrag: () => api.startWindowDrag(),
    }),
    [api],
  );
  return (
    <AuthScreen
      t={t}
      isAuthLoading={isAuthLoading}
      error={error}
      onLogin={(payload) => store.getState().login(payload)}
      onRegister={(payload) => store.getState().register(payload)}
      isSecondFactorDemand={isTwoFactorMessage}
      failureText={errorText}
      window={window}
    />
  );
}
