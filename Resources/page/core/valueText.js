// Value texts, formed as the native side forms them: on the parameter's float
// value, fixed decimals rounded on the exact binary value, whole numbers with
// halves to even.
const f = Math.fround;

// Round to the nearest integer, halves to the even neighbour.
export function roundHalfEven(x) {
  const floor = Math.floor(x);
  const diff = x - floor;
  if (diff > 0.5) return floor + 1;
  if (diff < 0.5) return floor;
  return floor % 2 === 0 ? floor : floor + 1;
}

// Fixed-point text of a float with n decimals, as printf does it: the exact
// binary value rounded, an exact half to the even digit, the minus sign kept.
export function decimals(value, n) {
  const x = f(value);
  const negative = x < 0 || Object.is(x, -0);
  const digits = Math.abs(x).toFixed(60);           // exact for every float
  const point = digits.indexOf(".");
  let whole = digits.slice(0, point) + digits.slice(point + 1, point + 1 + n);
  const rest = digits.slice(point + 1 + n);
  const up = rest[0] > "5" || (rest[0] === "5" && (/[1-9]/.test(rest.slice(1)) || Number(whole[whole.length - 1]) % 2 === 1));
  if (up) {
    const chars = whole.split("");
    let i = chars.length - 1;
    while (i >= 0 && chars[i] === "9") chars[i--] = "0";
    if (i < 0) chars.unshift("1"); else chars[i] = String(Number(chars[i]) + 1);
    whole = chars.join("");
  }
  const intPart = whole.slice(0, whole.length - n).replace(/^0+(?=\d)/, "") || "0";
  const text = n > 0 ? `${intPart}.${whole.slice(whole.length - n)}` : intPart;
  return (negative ? "-" : "") + text;
}

const rounded = (x) => String(roundHalfEven(x));

export function formatTime(seconds) {
  const s = f(seconds);
  return s < 1 ? `${rounded(f(s * 1000))} ms` : `${decimals(s, 2)} s`;
}

export function formatFrequency(hertz) {
  const h = f(hertz);
  return h < 10 ? `${decimals(h, 2)} Hz` : `${rounded(h)} Hz`;
}

// The text forms of the control table.
export const textForms = {
  percent: (v) => `${rounded(f(f(v) * 100))}%`,
  time: formatTime,
  frequency: formatFrequency,
  hz: (v) => `${decimals(v, 2)} Hz`,
  db: (v) => `${decimals(v, 1)} dB`,
  bits: (v) => `${decimals(v, 1)} bit`,
  ratio: (v) => `${decimals(v, 1)}:1`,
  oneTo: (v) => `1:${decimals(v, 1)}`,
  number: (v) => decimals(v, 2),
  // Floats the native side leaves at seven decimals get a form of the page's.
  cutoff: formatFrequency,
  cents: (v) => `${f(v) > 0 ? "+" : ""}${decimals(v, 1)} ct`,
  // Whole numbers.
  int: (v) => String(Math.round(v)),
  signed: (v) => { const n = Math.round(v); return n > 0 ? `+${n}` : String(n); },
  semitones: (v) => { const n = Math.round(v); return `${n > 0 ? "+" : ""}${n} st`; },
  octave: (v) => { const n = Math.round(v); return n > 0 ? `+${n}` : String(n); },
  bpm: (v) => `${Math.round(v)} BPM`,
  voices: (v) => String(Math.round(v)),
  times: (v) => `${Math.round(v)}×`,
  chance: (v) => `${Math.round(v)}%`,
  steps: (v) => String(Math.round(v)),
};

export function formatValue(form, value) {
  const fn = textForms[form] || textForms.number;
  return fn(value);
}
