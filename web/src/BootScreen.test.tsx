import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';

const invoke = vi.fn();
vi.mock('./bridge', () => ({
  invoke: (...args: unknown[]) => invoke(...args),
  getCurrentWindowLabel: () => 'main',
}));

const { BootScreen } = await import('./BootScreen');

afterEach(() => {
  cleanup();
  invoke.mockReset();
});

describe('BootScreen', () => {
  it('shows the version the back end reports', async () => {
    invoke.mockResolvedValue('0.4.0');
    render(<BootScreen />);
    expect((await screen.findByTestId('app-version')).textContent).toBe('0.4.0');
    expect(invoke).toHaveBeenCalledWith('get_app_version');
  });

  it('shows the error text of a failed call', async () => {
    invoke.mockRejectedValue('Command get_app_version not found');
    render(<BootScreen />);
    expect((await screen.findByRole('alert')).textContent).toBe('Command get_app_version not found');
  });
});
