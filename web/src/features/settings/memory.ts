// The memory slider: a ceiling from the machine's memory, a range of 1024 MB up to that
// ceiling in steps of 256 MB, and eight scale labels under it.

export const MEMORY_MIN_MB = 1024;
export const MEMORY_STEP_MB = 256;
export const DEFAULT_CEILING_MB = 8192;
export const DEFAULT_RAM_MB = 4096;

const floorToStep = (mb: number) => Math.floor(mb / MEMORY_STEP_MB) * MEMORY_STEP_MB;

// The ceiling from get_system_memory_mb's answer; anything but a positive number keeps
// the default.
export function memoryCeiling(answer: unknown): number {
  if (typeof answer !== 'number' || !Number.isFinite(answer) || answer <= 0) return DEFAULT_CEILING_MB;
  return Math.max(2048, floorToStep(answer));
}

export function sliderMaximum(totalMemoryMb: number): number {
  return Math.max(2048, floorToStep(totalMemoryMb));
}

export function sliderPosition(ramMb: number | null | undefined, maximum: number): number {
  return Math.min(ramMb ?? DEFAULT_RAM_MB, maximum);
}

// Per cent of the track drawn filled.
export function sliderFill(position: number, maximum: number): number {
  return Math.round(((position - MEMORY_MIN_MB) / Math.max(1, maximum - MEMORY_MIN_MB)) * 100);
}

export function scaleMarks(maximum: number): number[] {
  return Array.from({ length: 8 }, (_, i) => Math.max(MEMORY_MIN_MB, Math.round((maximum * i) / 7 / 1024) * 1024));
}
