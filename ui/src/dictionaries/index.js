import pt from './pt.js';
import en from './en.js';
import es from './es.js';
import fr from './fr.js';
import de from './de.js';
import it from './it.js';

export const dictionaries = { pt, en, es, fr, de, it };
