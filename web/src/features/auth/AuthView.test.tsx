import { afterEach, describe, expect, test, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { AuthScreen as AuthView, type AuthScreenProps as AuthViewProps } from './AuthView';

afterEach(cleanup);

const t = (key: string) => key;
const secondFactor = (text: string) => /TOTP_REQUIRED|totp|2fa|two-factor|authenticator/i.test(text);

function setup(overrides: Partial<AuthViewProps> = {}) {
  const props: AuthViewProps = {
    t,
    isAuthLoading: false,
    error: null,
    onLogin: vi.fn(() => Promise.resolve()),
    onRegister: vi.fn(() => Promise.resolve()),
    isSecondFactorDemand: secondFactor,
    failureText: (failure, fallback) => (typeof failure === 'string' && failure.trim() ? failure : fallback),
    window: { minimize: vi.fn(), close: vi.fn(), startDrag: vi.fn() },
    ...overrides,
  };
  const view = render(<AuthView {...props} />);
  return { props, view };
}

async function signIn(login: string, password: string) {
  fireEvent.change(screen.getByPlaceholderText('auth.loginPlaceholder'), { target: { value: login } });
  fireEvent.change(screen.getByPlaceholderText('auth.passwordPlaceholder'), { target: { value: password } });
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'auth.loginSubmit' }));
  });
}

describe('the code dialog', () => {
  test('opens on a second-factor demand; Confirm waits for six digits and sends them', async () => {
    const onLogin = vi.fn().mockRejectedValueOnce('TOTP_REQUIRED').mockResolvedValueOnce(undefined);
    setup({ onLogin });
    await signIn(' guardian ', 'secret');

    const code = screen.getByPlaceholderText('000000') as HTMLInputElement;
    const confirm = screen.getByRole('button', { name: 'auth.confirm' });
    expect(code.value).toBe('');
    expect(confirm).toHaveProperty('disabled', true);

    fireEvent.change(code, { target: { value: '12 a3-4' } });
    expect(code.value).toBe('1234');
    expect(confirm).toHaveProperty('disabled', true);
    fireEvent.change(code, { target: { value: '1234567' } });
    expect(code.value).toBe('123456');
    expect(confirm).toHaveProperty('disabled', false);

    await act(async () => {
      fireEvent.click(confirm);
    });
    expect(onLogin).toHaveBeenLastCalledWith({ login: ' guardian ', password: 'secret', remember: true, totpCode: '123456' });
    expect(screen.queryByPlaceholderText('000000')).toBeNull();
  });

  test.each(['login failed', 'Неверный логин или пароль. Причина: login failed', 'network unreachable'])(
    'does not open for %j',
    async (failure) => {
      setup({ onLogin: vi.fn().mockRejectedValue(failure) });
      await signIn('player', 'wrong');
      expect(screen.queryByRole('dialog')).toBeNull();
    },
  );

  test('a failed code keeps the dialog and its digits; cancel drops them', async () => {
    const onLogin = vi.fn().mockRejectedValueOnce('TOTP_REQUIRED').mockRejectedValueOnce('Wrong code');
    setup({ onLogin });
    await signIn('guardian', 'secret');
    fireEvent.change(screen.getByPlaceholderText('000000'), { target: { value: '654321' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'auth.confirm' }));
    });
    expect((screen.getByPlaceholderText('000000') as HTMLInputElement).value).toBe('654321');

    fireEvent.click(screen.getAllByRole('button', { name: 'auth.cancel' })[1]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('Confirm stays off while a sign-in is under way', async () => {
    const { view, props } = setup({ onLogin: vi.fn().mockRejectedValue('TOTP_REQUIRED') });
    await signIn('guardian', 'secret');
    fireEvent.change(screen.getByPlaceholderText('000000'), { target: { value: '123456' } });
    view.rerender(<AuthView {...props} isAuthLoading />);
    expect(screen.getByRole('button', { name: 'auth.confirm' })).toHaveProperty('disabled', true);
  });
});

test('the error text marks the fields it names, on both forms', () => {
  const { view, props } = setup({ error: 'Invalid password' });
  expect(screen.getByPlaceholderText('auth.passwordPlaceholder').className).toContain('invalid-input');
  expect(screen.getByPlaceholderText('auth.loginPlaceholder').className).not.toContain('invalid-input');
  fireEvent.click(screen.getByRole('tab', { name: 'auth.registerTab' }));
  expect(screen.getByPlaceholderText('auth.registerPasswordPlaceholder').className).toContain('invalid-input');
  expect(screen.getByPlaceholderText('auth.registerConfirmPlaceholder').className).toContain('invalid-input');
  view.rerender(<AuthView {...props} error="Enter a valid email address" />);
  expect(screen.getByPlaceholderText('auth.registerEmailPlaceholder').className).toContain('invalid-input');
});

test('registration sends the form as typed and keeps it', async () => {
  const { props } = setup();
  fireEvent.click(screen.getByRole('button', { name: 'auth.goRegister' }));
  const values = { login: ' new ', email: 'n@example.test', password: 'a', confirmPassword: 'b' };
  fireEvent.change(screen.getByPlaceholderText('auth.registerLoginPlaceholder'), { target: { value: values.login } });
  fireEvent.change(screen.getByPlaceholderText('auth.registerEmailPlaceholder'), { target: { value: values.email } });
  fireEvent.change(screen.getByPlaceholderText('auth.registerPasswordPlaceholder'), { target: { value: values.password } });
  fireEvent.change(screen.getByPlaceholderText('auth.registerConfirmPlaceholder'), {
    target: { value: values.confirmPassword },
  });
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'auth.registerSubmit' }));
  });
  expect(props.onRegister).toHaveBeenCalledWith(values);
  expect((screen.getByPlaceholderText('auth.registerLoginPlaceholder') as HTMLInputElement).value).toBe(' new ');
});
