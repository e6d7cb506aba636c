import { X } from 'lucide-react';
import type { Translate } from '../../i18n';
import { CODE_LENGTH, codeDigits } from './codeInput';

interface CodeDialogProps {
  t: Translate;
  code: string;
  busy: boolean;
  canConfirm: boolean;
  onCodeChange(code: string): void;
  onConfirm(): void;
  onClose(): void;
}

// The second-factor step: six digits from the authenticator app.
export function CodeDialog({ t, code, busy, canConfirm, onCodeChange, onConfirm, onClose }: CodeDialogProps) {
  const ready = canConfirm && !busy && code.length === CODE_LENGTH;
  return (
    <div className="totp-modal-backdrop" role="presentation">
      <form
        className="totp-reference-card"
        role="dialog"
        aria-modal="true"
        aria-labelledby="totp-title"
        onSubmit={(event) => {
          event.preventDefault();
          if (ready) onConfirm();
        }}
      >
        <div className="totp-head">
          <h2 id="totp-title">{t('auth.totpTitle')}</h2>
          <button type="button" className="totp-close" aria-label={t('auth.cancel')} onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <p className="totp-helper">{t('auth.totpHelper')}</p>
        <p className="totp-copy">{t('auth.totpCopy')}</p>
        <input
          className="totp-reference-input"
          inputMode="numeric"
          autoComplete="one-time-code"
          placeholder="000000"
          maxLength={CODE_LENGTH}
          value={code}
          autoFocus
          onChange={(event) => onCodeChange(codeDigits(event.target.value))}
        />
        <div className="totp-actions">
          <button type="button" className="auth-secondary-button" onClick={onClose}>
            {t('auth.cancel')}
          </button>
          <button type="submit" className="auth-submit-button" disabled={!ready}>
            {t('auth.confirm')}
          </button>
        </div>
      </form>
    </div>
  );
}
