import { expect, test } from 'vitest';
import { avatarUrl, helpUrl, newsUrl, SITE_URL } from './links';

test('addresses built from ids keep each id inside one path segment', () => {
  expect(helpUrl()).toBe(`${SITE_URL}/help`);
  expect(newsUrl({ id: 2 })).toBe(`${SITE_URL}/news/2`);
  expect(newsUrl({ id: '../admin' })).toBe(`${SITE_URL}/news/..%2Fadmin`);
  expect(newsUrl({ id: null })).toBe(`${SITE_URL}/`);
  expect(newsUrl(null)).toBe(`${SITE_URL}/`);
  expect(avatarUrl('a/b?c')).toMatch(/\/api\/v1\/player-media\/avatars\/a%2Fb%3Fc$/);
});
