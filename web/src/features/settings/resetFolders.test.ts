import { expect, test } from 'vitest';
import { assemblyFolderName, resetFolders } from './resetFolders';
import { sha256Hex } from './sha256';

test.each([
  ['Survival', 'Survival'],
  ['  Tech 1.20 ', 'Tech_1.20'],
  ['Мир  чудес', '_-cca14a89'],
  ['Выживание 1.20', '_1.20-7ca5299c'],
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

test.each([
  ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
  ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
  ['a'.repeat(56), 'b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a'],
])('sha256 of %j', (text, digest) => {
  expect(sha256Hex(text)).toBe(digest);
});
