// Starts the fake network (fake-network, path in TARNVEL_FAKE_NETWORK) on a free loopback
// port and drives it through its /__control routes.
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { startReadyProcess } from './ready_process.mjs';

export const PATHS = {
  login: '/api/v1/launcher/auth/login',
  register: '/auth/register',
  me: '/api/v1/launcher/auth/me',
  hwid: '/api/v1/launcher/hwid',
  gmlSignin: '/api/v1/integrations/auth/signin',
  news: '/api/v1/news',
  assemblies: '/launcher/assemblies-manifest',
  optionalMods: '/api/v1/launcher/optional-mods',
};

export const DEFAULT_PASSWORD = 'correct horse battery staple';

// Where the launcher fetches the authlib-injector jar below AUTHLIB_INJECTOR_BASE_URL.
const AUTHLIB_PATH =
  'Gml-Launcher/Gml.Authlib.Injector/releases/download/authlib-injector-1.2.5-alpha-1/authlib-injector-1.2.5-alpha-1.jar';
// A stand-in for the agent: the tests start a fake Java that never loads it.
const AUTHLIB_BYTES = Buffer.from('test authlib-injector jar\n');

// The fixture assembly the fake network serves below /builds/fixture.
export function fixtureServer(base, overrides = {}) {
  return {
    name: 'Fixture Assembly',
    serverName: 'fixture',
    description: 'A small assembly for tests.',
    loader: 'forge',
    minecraftVersion: '1.20.1',
    version: '1.0.0',
    imageUrl: null,
    requiredRoleId: null,
    manifestUrl: `${base}/builds/fixture/assembly/manifest.json`,
    buildUrl: `${base}/builds/fixture`,
    onlineHost: null,
    onlinePort: null,
    ...overrides,
  };
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// A small assembly the launch can start with a fake Java: an assembly manifest naming a
// version JSON and its client jar, served from the file server under /files/{name}.
export function serveSmallAssembly(net, name) {
  const build = `${net.url}/files/${name}`;
  const version = Buffer.from(
    JSON.stringify({
      id: '1.20.1',
      type: 'release',
      mainClass: 'TestGame',
      arguments: { game: ['--username', '${auth_player_name}'], jvm: ['-cp', '${classpath}'] },
    }),
  );
  const jar = Buffer.from('PK\u0005\u0006' + '\u0000'.repeat(18), 'latin1');
  const files = [
    ['versions/1.20.1/1.20.1.json', version],
    ['versions/1.20.1/1.20.1.jar', jar],
  ];
  for (const [path, bytes] of files) net.serveFile(`${name}/${path}`, bytes);
  const manifest = {
    version: `${name}-1`,
    payload: {
      directory_policy: { cleanup: true, managed: ['versions'] },
      files: files.map(([path, bytes]) => ({ path, url: `${build}/${path}`, sha256: sha256(bytes), size: bytes.length })),
    },
  };
  net.serveFile(`${name}/assembly/manifest.json`, Buffer.from(JSON.stringify(manifest)));
  return {
    name: 'Small Assembly',
    serverName: 'small',
    description: 'A two-file assembly for tests.',
    loader: 'vanilla',
    minecraftVersion: '1.20.1',
    version: '1.0.0',
    imageUrl: null,
    requiredRoleId: null,
    manifestUrl: `${build}/assembly/manifest.json`,
    buildUrl: build,
    onlineHost: null,
    onlinePort: null,
  };
}

export async function startFakeNetwork() {
  const exe = process.env.TARNVEL_FAKE_NETWORK;
  if (!exe) throw new Error('TARNVEL_FAKE_NETWORK is not set');
  const scratch = mkdtempSync(join(tmpdir(), 'fake-network-'));
  const data = join(scratch, 'data');
  mkdirSync(data);
  const { url, stop } = await startReadyProcess({
    what: 'fake network',
    exe,
    args: ['--port', '0', '--data', data],
    scratch,
    spawnOptions: { stdio: ['ignore', 'ignore', 'inherit'] },
    tries: 100,
  });
  const serveFile = (path, bytes) => {
    const target = join(data, path);
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(target, bytes);
  };
  serveFile(AUTHLIB_PATH, AUTHLIB_BYTES);

  const control = async (route, body) => {
    const response = await fetch(`${url}/__control/${route}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? '' : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`control ${route} answered ${response.status}`);
  };

  return {
    url,
    stop,
    // The variables that point the launcher's endpoints at this server.
    env: {
      LAUNCHER_LOGIN_URL: url + PATHS.login,
      LAUNCHER_REGISTER_URL: url + PATHS.register,
      LAUNCHER_ME_URL: url + PATHS.me,
      LAUNCHER_HWID_URL: url + PATHS.hwid,
      GML_SIGNIN_URL: url + PATHS.gmlSignin,
      NEWS_LIST_URL: url + PATHS.news,
      ASSEMBLIES_MANIFEST_URL: url + PATHS.assemblies,
      OPTIONAL_MODS_URL: url + PATHS.optionalMods,
      LAUNCHER_API_BASE_URL: url,
      AUTHLIB_INJECTOR_BASE_URL: `${url}/files`,
      AUTHLIB_INJECTOR_SHA256: sha256(AUTHLIB_BYTES),
      ASSET_OBJECTS_BASE_URL: url,
    },
    serveFile,
    setDocument: (path, body) => control('document', { path, body }),
    setServers: (servers) => control('document', { path: PATHS.assemblies, body: { items: servers } }),
    setFault: (path, fault) => control('fault', { path, ...fault }),
    reset: () => control('reset'),
    async journal() {
      return (await fetch(`${url}/__control/journal`)).json();
    },
  };
}
