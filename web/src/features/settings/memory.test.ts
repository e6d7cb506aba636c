import { describe, expect, test } from 'vitest';
import { memoryCeiling, scaleMarks, sliderFill, sliderMaximum, sliderPosition } from './memory';

describe('memory slider', () => {
  test.each<[unknown, number]>([
    [16384, 16384],
    [8000, 7936],
    [1500, 2048],
    [0, 8192],
    [-5, 8192],
    [Number.NaN, 8192],
    [Number.POSITIVE_INFINITY, 8192],
    ['16384', 8192],
    [null, 8192],
  ])('machine memory %j gives the ceiling %d', (answer, ceiling) => {
    expect(memoryCeiling(answer)).toBe(ceiling);
  });

  test('a stored value above the ceiling stands at the end of the slider', () => {
    const maximum = sliderMaximum(memoryCeiling(8000));
    expect(maximum).toBe(7936);
    expect(sliderPosition(12288, maximum)).toBe(7936);
    expect(sliderFill(7936, maximum)).toBe(100);
  });

  test('position and fill', () => {
    expect(sliderPosition(undefined, 8192)).toBe(4096);
    expect(sliderFill(1024, 8192)).toBe(0);
    expect(sliderFill(4096, 8192)).toBe(43);
    expect(sliderMaximum(1000)).toBe(2048);
  });

  test.each([
    [8192, [1, 1, 2, 3, 5, 6, 7, 8]],
    [16384, [1, 2, 5, 7, 9, 11, 14, 16]],
  ])('scale marks up to %d MB', (maximum, gigabytes) => {
    expect(scaleMarks(maximum).map((mb) => mb / 1024)).toEqual(gigabytes);
  });
});
