// @vitest-environment node
// The page's imports run one way: app → features → shared, never back.
//
//   app       app/ and main.tsx: the shell, the screen switch, what spans the window.
//   features  features/<name>/: one screen or flow each. A feature uses itself and the
//             shared code, never another feature: what two features need is shared.
//   shared    everything else (api/, store/, i18n/, errors/, ui/, theme/, ...): it knows
//             no feature and no shell.
//
// Type-only imports count: a type from a higher layer ties the code to it all the same.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, posix, relative, sep } from 'node:path';
import { parseSync } from 'vite';
import { describe, expect, it } from 'vitest';

const root = join(__dirname);

interface Layer {
  rank: number;
  name: string;
}

function layerOf(path: string): Layer {
  if (path === 'main.tsx' || path.startsWith('app/')) return { rank: 2, name: 'app' };
  const feature = /^features\/([^/]+)\//.exec(path);
  if (feature) return { rank: 1, name: `feature ${feature[1]}` };
  return { rank: 0, name: 'shared' };
}

// Why an import from one file to another breaks the direction, or null when it does not.
function crossing(from: string, to: string): string | null {
  const source = layerOf(from);
  const target = layerOf(to);
  if (target.rank > source.rank) return `${source.name} imports ${target.name}`;
  if (source.rank === 1 && target.rank === 1 && source.name !== target.name) {
    return `${source.name} imports ${target.name}`;
  }
  return null;
}

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) ? [relative(root, path).split(sep).join('/')] : [];
  });
}

// The specifiers a file imports or re-exports from, static and dynamic.
function specifiers(file: string): string[] {
  const code = readFileSync(join(root, file), 'utf8');
  const { module, errors } = parseSync(file, code, { lang: file.endsWith('.tsx') ? 'tsx' : 'ts' });
  if (errors.length > 0) throw new Error(`${file} does not parse: ${errors[0].message}`);
  return [
    ...module.staticImports.map((entry) => entry.moduleRequest.value),
    ...module.staticExports.flatMap((entry) => entry.entries.flatMap((item) => item.moduleRequest?.value ?? [])),
    // A dynamic import counts when its argument is a plain string.
    ...module.dynamicImports
      .map((entry) => code.slice(entry.moduleRequest.start, entry.moduleRequest.end))
      .flatMap((text) => /^(['"])([^'"]*)\1$/.exec(text)?.[2] ?? []),
  ];
}

const EXTENSIONS = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

// The file under src/ a relative specifier names, or null when there is none.
function resolve(from: string, specifier: string): string | null {
  const base = posix.join(posix.dirname(from), specifier.replace(/\?.*$/, ''));
  for (const extension of EXTENSIONS) {
    const candidate = base + extension;
    const path = join(root, candidate);
    if (existsSync(path) && statSync(path).isFile()) return candidate;
  }
  return null;
}

describe('the direction of imports', () => {
  it.each([
    // from, to, allowed
    ['main.tsx', 'app/LauncherApp.tsx', true],
    ['app/MainView.tsx', 'features/settings/SettingsPage.tsx', true],
    ['app/LauncherApp.tsx', 'store/index.ts', true],
    ['features/settings/SettingsPage.tsx', 'features/settings/memory.ts', true],
    ['features/auth/AuthView.tsx', 'errors/describeError.ts', true],
    ['store/launcherStore.ts', 'store/actions/launch.ts', true],
    ['store/launcherStore.ts', 'features/play/launchFlow.ts', false],
    ['store/actions/auth.ts', 'features/play/describeError.ts', false],
    ['ui/links.ts', 'app/config.ts', false],
    ['i18n/translations.ts', 'main.tsx', false],
    ['features/play/discordActivity.ts', 'app/screens.ts', false],
    ['features/auth/AuthView.tsx', 'features/play/describeError.ts', false],
    ['features/home/HomePage.tsx', 'features/homework/x.ts', false],
  ])('%s → %s allowed: %s', (from, to, allowed) => {
    expect(crossing(from, to) === null).toBe(allowed);
  });

  it('holds for every source and test of the page', () => {
    const files = sources(root);
    const edges: string[] = [];
    const unresolved: string[] = [];
    const offenders: string[] = [];
    for (const file of files) {
      for (const specifier of specifiers(file)) {
        if (!specifier.startsWith('.')) continue;
        const target = resolve(file, specifier);
        if (target === null) {
          unresolved.push(`${file}: '${specifier}'`);
          continue;
        }
        edges.push(`${file} -> ${target}`);
        const why = crossing(file, target);
        if (why !== null) offenders.push(`${file}: '${specifier}' (${why})`);
      }
    }
    // The walk sees the page's imports: the shell's use of a feature among them.
    expect(edges).toContain('app/LauncherApp.tsx -> features/auth/AuthView.tsx');
    expect(unresolved).toEqual([]);
    expect(offenders).toEqual([]);
  });
});
