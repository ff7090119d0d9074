// The one plural rule of every dictionary: singular for exactly 1, plural otherwise (0 included).
export const plural = (n, one, other) => (n === 1 ? one : other);
