import { describe, expect, test } from 'vitest';
import { cssUrl, httpUrl, networkImage, pathSegment } from './safeUrl';

describe('network addresses', () => {
  test.each([
    ['https://cdn.example/a.png', 'https://cdn.example/a.png'],
    ['  http://cdn.example/a b.png ', 'http://cdn.example/a%20b.png'],
    ['javascript:alert(1)', null],
    ['data:image/png;base64,AAAA', null],
    ['file:///etc/passwd', null],
    ['//cdn.example/a.png', null],
    ['/assets/a.png', null],
    ['', null],
    [null, null],
    [42, null],
  ])('%j is used as %j', (input, expected) => {
    expect(httpUrl(input)).toBe(expected);
  });

  test('a quote or a closing parenthesis cannot leave the url() token', () => {
    const css = networkImage('https://x.example/a.png"), url("https://evil.example/b.png');
    expect(css).not.toBeNull();
    // Whatever the address holds, the value is one url() around one quoted string.
    expect(css).toMatch(/^url\("(?:[^"\\\n]|\\.)*"\)$/);
    expect(css!.startsWith('url("https://x.example/')).toBe(true);
  });

  test('escapes quotes, backslashes and control characters', () => {
    expect(cssUrl('a"b\\c\nd')).toBe('url("a\\"b\\\\c\\a d")');
  });

  test('ids become one path segment', () => {
    expect(pathSegment('../../admin?x=1#y')).toBe('..%2F..%2Fadmin%3Fx%3D1%23y');
    expect(pathSegment(7)).toBe('7');
  });
});
