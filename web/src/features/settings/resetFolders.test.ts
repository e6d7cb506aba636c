import { expect, test } from 'vitest';
import { assemblyFolderName, resetFolders } from './resetFolders';

test.each([
  ['Survival', 'Survival'],
  ['  Tech 1.20 ', 'Tech_1.20'],
  ['Мир  чудес', '_'],
  ['a/../b', 'a_.._b'],
  ['..', 'default'],
  ['   ', 'default'],
  ['x__y', 'x_y'],
])('folder of %j is %j', (name, folder) => {
  expect(assemblyFolderName(name)).toBe(folder);
});

test('the data and game folders under the game directory', () => {
  expect(resetFolders('/home/u/.tarnvel/', 'Survival')).toEqual([
    '/home/u/.tarnvel/game_data/assembly/Survival',
    '/home/u/.tarnvel/game/assembly/Survival',
  ]);
});
