import { useMemo } from 'react';
import { ChevronRight } from 'lucide-react';
import { errorText } from '../../api/errorText';
import logo from '../../artwork/logo.svg';
import artwork from '../../artwork/signin-art.svg';
import { isTwoFactorMessage } from '../../errors/describeError';
import { translator } from '../../i18n';
import { useLauncherApi, useLauncherLanguage, useLauncherStore, useLauncherStoreApi } from '../../store';
import { dragOnPress } from '../../ui/windowDrag';
import { WindowButtons, windowActionsOf, type WindowActions } from '../../ui/WindowButtons';
import { CodeDialog } from './CodeDialog';
import { fieldMarks, type FieldMarks } from './codeInput';
import { useSignIn, type LoginForm, type RegisterForm, type SignInActions } from './useSignIn';
import './auth.css';

export type { LoginForm, RegisterForm };

export interface AuthScreenProps extends SignInActions {
  isAuthLoading: boolean;
  error: string | null;
  window: WindowActions;
}

// The sign-in view's markup; what is typed and the code step are useSignIn's.
export function AuthScreen(props: AuthScreenProps) {
  const { t, isAuthLoading } = props;
  const signIn = useSignIn(props);
  const { mode, codeDialog } = signIn;
  const fields: Fields = { signIn, marks: fieldMarks(props.error), t, busy: isAuthLoading };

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
          <div className={`auth-dialog-card${mode === 'register' ? ' register-mode' : ''}`}>
            <img className="auth-logo" src={logo} alt="Tarnvel" draggable={false} />
            <div className="auth-tabs" role="tablist">
              <button
                type="button"
                role="tab"
                aria-selected={mode === 'login'}
                className={`auth-tab${mode === 'login' ? ' active' : ''}`}
                onClick={() => signIn.setMode('login')}
              >
                {t('auth.loginTab')}
              </button>
              <button
                type="button"
                role="tab"
                aria-selected={mode === 'register'}
                className={`auth-tab${mode === 'register' ? ' active' : ''}`}
                onClick={() => signIn.setMode('register')}
              >
                {t('auth.registerTab')}
              </button>
            </div>
            {mode === 'login' ? loginFields(fields) : registerFields(fields)}
          </div>
        </div>
      </div>

      {codeDialog.open && (
        <CodeDialog
          t={t}
          code={codeDialog.code}
          busy={isAuthLoading}
          canConfirm={codeDialog.canConfirm}
          onCodeChange={codeDialog.setCode}
          onConfirm={codeDialog.confirm}
          onClose={codeDialog.close}
        />
      )}
    </div>
  );
}

interface Fields {
  signIn: ReturnType<typeof useSignIn>;
  marks: FieldMarks;
  t: AuthScreenProps['t'];
  busy: boolean;
}

const field = (invalid: boolean) => (invalid ? 'auth-input invalid-input' : 'auth-input');

// Plain functions rather than components: switching between the forms patches the one
// form element in place, as a single form would.
function loginFields({ signIn, marks, t, busy }: Fields) {
  const { loginForm: form, setLoginForm: setForm } = signIn;
  return (
    <form className="auth-form" onSubmit={signIn.submitLogin}>
      <input
        className={field(marks.login)}
        name="login"
        autoComplete="username"
        placeholder={t('auth.loginPlaceholder')}
        value={form.login}
        onChange={(e) => setForm({ ...form, login: e.target.value })}
      />
      <input
        className={field(marks.password)}
        name="password"
        type="password"
        autoComplete="current-password"
        placeholder={t('auth.passwordPlaceholder')}
        value={form.password}
        onChange={(e) => setForm({ ...form, password: e.target.value })}
      />
      <button type="submit" className="auth-submit-button" disabled={busy}>
        {busy ? t('auth.loginLoading') : t('auth.loginSubmit')}
        <ChevronRight size={18} aria-hidden="true" />
      </button>
      <button type="button" className="auth-secondary-button" onClick={() => signIn.setMode('register')}>
        {t('auth.goRegister')}
      </button>
    </form>
  );
}

function registerFields({ signIn, marks, t, busy }: Fields) {
  const { registerForm: form, setRegisterForm: setForm } = signIn;
  return (
    <form className="auth-form" onSubmit={signIn.submitRegister}>
      <input
        className={field(marks.login)}
        name="register-login"
        autoComplete="username"
        placeholder={t('auth.registerLoginPlaceholder')}
        value={form.login}
        onChange={(e) => setForm({ ...form, login: e.target.value })}
      />
      <input
        className={field(marks.email)}
        name="register-email"
        type="email"
        autoComplete="email"
        placeholder={t('auth.registerEmailPlaceholder')}
        value={form.email}
        onChange={(e) => setForm({ ...form, email: e.target.value })}
      />
      <input
        className={field(marks.password)}
        name="register-password"
        type="password"
        autoComplete="new-password"
        placeholder={t('auth.registerPasswordPlaceholder')}
        value={form.password}
        onChange={(e) => setForm({ ...form, password: e.target.value })}
      />
      <input
        className={field(marks.password)}
        name="register-confirm"
        type="password"
        autoComplete="new-password"
        placeholder={t('auth.registerConfirmPlaceholder')}
        value={form.confirmPassword}
        onChange={(e) => setForm({ ...form, confirmPassword: e.target.value })}
      />
      <button type="submit" className="auth-submit-button" disabled={busy}>
        {busy ? t('auth.registerLoading') : t('auth.registerSubmit')}
        <ChevronRight size={18} aria-hidden="true" />
      </button>
      <button type="button" className="auth-secondary-button" onClick={() => signIn.setMode('login')}>
        {t('auth.haveAccount')}
      </button>
    </form>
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
  const window = useMemo(() => windowActionsOf(api), [api]);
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
