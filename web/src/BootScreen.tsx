import { useEffect, useState } from 'react';
import { Rocket } from 'lucide-react';
import { getCurrentWindowLabel, invoke } from './bridge';

type VersionState = { kind: 'loading' } | { kind: 'ready'; version: string } | { kind: 'failed'; error: string };

// The first screen of both windows until the launcher's views arrive: it asks the back
// end for the version, which proves the bridge works end to end.
export function BootScreen() {
  const [state, setState] = useState<VersionState>({ kind: 'loading' });

  useEffect(() => {
    let alive = true;
    const label = getCurrentWindowLabel();
    invoke<string>('get_app_version').then(
      (version) => {
        console.log(`[launcher.ui] app version ${version} (${label})`);
        if (alive) setState({ kind: 'ready', version });
      },
      (error: unknown) => {
        const text = typeof error === 'string' ? error : String(error);
        console.error(`[launcher.ui] get_app_version failed: ${text} (${label})`);
        if (alive) setState({ kind: 'failed', error: text });
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  return (
    <main className="boot-frame">
      <div className="splash">
        <Rocket aria-hidden="true" size={48} />
        <h1>Tarnvel Launcher</h1>
        {state.kind === 'loading' && <p>…</p>}
        {state.kind === 'ready' && <p data-testid="app-version">{state.version}</p>}
        {state.kind === 'failed' && (
          <p role="alert" data-testid="app-error">
            {state.error}
          </p>
        )}
      </div>
    </main>
  );
}
