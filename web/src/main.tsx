import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LauncherApp } from './app/LauncherApp';
import './theme';
import { markRendering, type RenderingGlobals } from './theme/rendering';

type RenderingWindow = Window & RenderingGlobals;

markRendering(window as RenderingWindow, document.documentElement);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <LauncherApp />
  </StrictMode>,
);
