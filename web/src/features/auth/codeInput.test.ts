import { expect, test } from 'vitest';
import { codeDigits, fieldMarks } from './codeInput';

test.each([
  ['123456', '123456'],
  ['12 34-56', '123456'],
  ['a1b2c3d4e5f6g7', '123456'],
  ['1234567890', '123456'],
  ['١٢٣', ''],
  ['code', ''],
])('code field: %j keeps %j', (typed, kept) => {
  expect(codeDigits(typed)).toBe(kept);
});

test.each([
  ['Неверный логин или пароль. Причина: Invalid login or password', { login: true, password: true, email: false }],
  ['Registration failed. Причина: Enter a valid email address', { login: false, password: false, email: true }],
  ['Wrong PASSWORD', { login: false, password: true, email: false }],
  ['Почта уже занята', { login: false, password: false, email: true }],
  [null, { login: false, password: false, email: false }],
])('error %j marks %j', (error, marks) => {
  expect(fieldMarks(error)).toEqual(marks);
});
