import { useEffect, useRef, useState } from 'react';
import { isDebugToggle } from './debugShortcut';

export type Tab = 'system' | 'info' | 'debug';

// The settings page's tabs. The Debug tab is hidden until P is pressed (outside a text
// field); P again hides it and leaves it for System.
export function useSettingsTabs() {
  const [tab, setTab] = useState<Tab>('system');
  const [debugUnlocked, setDebugUnlocked] = useState(false);
  const unlocked = useRef(false);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isDebugToggle(event)) return;
      event.preventDefault();
      unlocked.current = !unlocked.current;
      setDebugUnlocked(unlocked.current);
      if (unlocked.current) setTab('debug');
      else setTab((current) => (current === 'debug' ? 'system' : current));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const tabs: Tab[] = debugUnlocked ? ['system', 'info', 'debug'] : ['system', 'info'];
  return { tab, setTab, tabs };
}
