// Addresses that come from the network (server, news and mod images, avatars) are only
// used when they are plain web addresses, and they are quoted and escaped before they
// enter a style, so a crafted address cannot add style rules or reach other schemes.

export function httpUrl(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (text === '') return null;
  let parsed: URL;
  try {
    parsed = new URL(text);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return null;
  return parsed.href;
}

// A CSS url() token with the address inside double quotes; quotes, backslashes and
// control characters are written as CSS escapes.
export function cssUrl(address: string): string {
  let out = '';
  for (const ch of address) {
    const code = ch.codePointAt(0)!;
    if (ch === '"' || ch === '\\') out += `\\${ch}`;
    else if (code < 0x20 || code === 0x7f) out += `\\${code.toString(16)} `;
    else out += ch;
  }
  return `url("${out}")`;
}

// The url() of a network image, or null when the address is not a web address.
export function networkImage(value: unknown): string | null {
  const address = httpUrl(value);
  return address === null ? null : cssUrl(address);
}

// An id or uuid placed into an address as one path segment.
export function pathSegment(value: string | number): string {
  return encodeURIComponent(String(value));
}
