import { describe, expect, test } from 'vitest';
import {
  fittedTitleScale,
  serverCardBackground,
  serverFeatureLines,
  serverOnlineText,
  type ServerFacts,
} from './servers';

const t = (key: string) => `<${key}>`;
const base: ServerFacts = { name: 'Survival', onlineHost: 'play.example', onlinePort: '25565' };

describe('online line', () => {
  test.each<[string, Partial<ServerFacts>, string | null]>([
    ['counts', { online: true, playersOnline: 12, playersMax: 100 }, '12/100 <main.online.players>'],
    ['snake_case counts', { online: true, players_online: 3, players_max: 40 }, '3/40 <main.online.players>'],
    ['zero players', { online: true, playersOnline: 0, playersMax: 20 }, '0/20 <main.online.players>'],
    ['limit missing', { online: true, playersOnline: 12 }, '<main.online.unknown>'],
    ['negative count', { online: true, playersOnline: -1, playersMax: 20 }, '<main.online.unknown>'],
    ['count not a number', { online: true, playersOnline: 'many', playersMax: 20 }, '<main.online.unknown>'],
    ['not online', { online: false, playersOnline: 12, playersMax: 100 }, '<main.online.offline>'],
    ['online unknown', { online: null }, '<main.online.offline>'],
    ['blank port', { online: true, onlinePort: '   ', playersOnline: 1, playersMax: 2 }, null],
    ['no host', { online: true, onlineHost: null }, null],
  ])('%s', (_, change, expected) => {
    expect(serverOnlineText({ ...base, ...change }, t)?.text ?? null).toBe(expected);
  });
});

describe('card background', () => {
  const art = '/assets/corvamelle.svg';

  test('cobblemon servers get our artwork in any letter case, image or not', () => {
    for (const server of [
      { name: 'x', serverName: 'My CobbleMon world' },
      { name: 'cobblemon', imageUrl: 'https://cdn.example/a.png' },
    ]) {
      expect(serverCardBackground(server, 0, art)).toContain('url("/assets/corvamelle.svg")');
    }
  });

  test('a web image is quoted under the veil; anything else falls back to a gradient', () => {
    expect(serverCardBackground({ name: 'a', imageUrl: 'https://cdn.example/s.png' }, 0, art)).toBe(
      'linear-gradient(135deg, rgba(12, 7, 28, 0.12), rgba(10, 7, 28, 0.56)), url("https://cdn.example/s.png")',
    );
    expect(serverCardBackground({ name: 'a', imageUrl: 'javascript:x' }, 1, art)).toBe(
      'linear-gradient(135deg, #2e0e5f, #7a1bff)',
    );
  });

  test('the fifth server without an image gets the first gradient again', () => {
    const gradients = [0, 1, 2, 3, 4].map((i) => serverCardBackground({ name: 's' }, i, art));
    expect(new Set(gradients.slice(0, 4)).size).toBe(4);
    expect(gradients[4]).toBe(gradients[0]);
    expect(gradients[0]).toBe('linear-gradient(135deg, #7946ff, #cb39ff)');
  });
});

describe('feature lines', () => {
  test('the first four sentences, trimmed, whatever ends them', () => {
    expect(
      serverFeatureLines({ description: ' Magic. Dragons! Quests? • Trade • Build' }, t),
    ).toEqual(['Magic', 'Dragons', 'Quests', 'Trade']);
  });

  test.each([[''], ['. ! ? •'], [null]])('%j gives the four default lines', (description) => {
    expect(serverFeatureLines({ description }, t)).toEqual([
      '<main.feature.magic>',
      '<main.feature.worlds>',
      '<main.feature.build>',
      '<main.feature.updates>',
    ]);
  });
});

test.each([
  [200, 400, 1, 0.7],
  [300, 400, 1, 0.75],
  [400, 300, 0.75, 1],
  [400, 300, 1, 1],
  [0, 300, 0.8, 0.8],
  [300, 0, 0.8, 0.8],
  [397, 400, 1, 1],
])('title fitting: panel %d, text %d, scale %d -> %d', (visible, text, current, expected) => {
  expect(fittedTitleScale(visible, text, current)).toBeCloseTo(expected);
});
