// mixChain (0..5039) as the order of the seven master-chain units, and back.
// Units 0..4 are a factorial-base number in the value's remainder by 120; the
// expander (5) and the harmonic drive (6) are inserted at positions the
// higher digits give.

export function decodeMixChain(value) {
  const v = Math.min(5039, Math.max(0, Math.trunc(Number(value) || 0)));
  const pool = [0, 1, 2, 3, 4];
  const order = [];
  let c = v % 120, weight = 120;
  for (let k = 5; k >= 1; --k) {
    weight = Math.trunc(weight / k);
    order.push(pool.splice(Math.trunc(c / weight), 1)[0]);
    c %= weight;
  }
  order.splice((Math.trunc(v / 120) % 6 + 1) % 6, 0, 5);
  order.splice((Math.trunc(v / 720) + 4) % 7, 0, 6);
  return order;
}

// The value whose order this is; null when it is not an order of the seven.
export function encodeMixChain(order) {
  if (!Array.isArray(order) || order.length !== 7 || [...order].sort().join() !== "0,1,2,3,4,5,6") return null;
  const six = order.filter((u) => u !== 6);
  const five = six.filter((u) => u !== 5);
  const high = (order.indexOf(6) - 4 + 7) % 7;
  const middle = (six.indexOf(5) - 1 + 6) % 6;
  const pool = [0, 1, 2, 3, 4];
  let low = 0;
  for (const [i, weight] of [24, 6, 2, 1, 1].entries()) {
    const at = pool.indexOf(five[i]);
    low += at * weight;
    pool.splice(at, 1);
  }
  return high * 720 + middle * 120 + low;
}
