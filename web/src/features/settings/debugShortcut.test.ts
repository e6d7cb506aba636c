import { expect, test } from 'vitest';
import { isDebugToggle } from './debugShortcut';

function place(html: string): Element {
  document.body.innerHTML = html;
  return document.querySelector('[data-target]')!;
}

const plain = { ctrlKey: false, metaKey: false, altKey: false };

test.each<[string, Partial<typeof plain> & { key: string }, string, boolean]>([
  ['p on the page', { key: 'p' }, '<div data-target></div>', true],
  ['P with shift', { key: 'P' }, '<section><span data-target></span></section>', true],
  ['another key', { key: 'o' }, '<div data-target></div>', false],
  ['Control+P', { key: 'p', ctrlKey: true }, '<div data-target></div>', false],
  ['Command+P', { key: 'p', metaKey: true }, '<div data-target></div>', false],
  ['Alt+P', { key: 'p', altKey: true }, '<div data-target></div>', false],
  ['typing in the folder field', { key: 'p' }, '<input data-target>', false],
  ['in a text area', { key: 'p' }, '<textarea data-target></textarea>', false],
  ['in a selection list', { key: 'p' }, '<select data-target></select>', false],
  ['on a focused button', { key: 'p' }, '<button><span data-target></span></button>', false],
])('%s', (_, keys, html, expected) => {
  expect(isDebugToggle({ ...plain, ...keys, target: place(html) })).toBe(expected);
});
