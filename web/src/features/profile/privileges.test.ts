import { expect, test } from 'vitest';
import { privilegeRows } from './privileges';

const t = (key: string) => ({ 'main.profile.rolePlayer': 'Player', 'main.profile.serverPrefix': 'Server', 'main.profile.noExpiry': 'No expiry' })[key] ?? key;

test('rows from free JSON, with a fallback for each missing field', () => {
  expect(
    privilegeRows(
      [
        { role_title: 'Knight', server_name: 'Survival', expires_at: '2027-01-01' },
        { server_id: 7 },
        { role_title: '', server_name: '', expires_at: '' },
        'not an object',
      ],
      t,
    ),
  ).toEqual([
    { roleTitle: 'Knight', serverName: 'Survival', expiresAt: '2027-01-01' },
    { roleTitle: 'Player', serverName: 'Server #7', expiresAt: 'No expiry' },
    { roleTitle: '', serverName: 'Server #-', expiresAt: 'No expiry' },
    { roleTitle: 'Player', serverName: 'Server #-', expiresAt: 'No expiry' },
  ]);
});

test.each([[null], [undefined], [{}], ['x']])('%j gives no rows', (value) => {
  expect(privilegeRows(value, t)).toEqual([]);
});
