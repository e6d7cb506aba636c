export const CODE_LENGTH = 6;

// The code field keeps only the digits of what was typed or pasted, at most six.
export function codeDigits(text: string): string {
  return text.replace(/[^0-9]/g, '').slice(0, CODE_LENGTH);
}

// Which fields the last error names; the whole form is marked from one text.
export interface FieldMarks {
  login: boolean;
  password: boolean;
  email: boolean;
}

export function fieldMarks(error: string | null | undefined): FieldMarks {
  const text = error ?? '';
  return {
    login: /логин|login/i.test(text),
    password: /парол|password/i.test(text),
    email: /email|почт/i.test(text),
  };
}
