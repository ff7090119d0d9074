import { dictionaries } from './dictionaries/index.js';
import { currentDict } from './prefs.js';

// The core speaks Portuguese; its sentence is the key of the translation.
const errorKeyByText = new Map(Object.entries(dictionaries.pt.errors).map(([key, text]) => [text, key]));

export function translateError(text) {
  const key = errorKeyByText.get(text);
  return key === undefined ? text : currentDict().errors[key];
}

export function errorText(failure) {
  if (typeof failure === 'string' && failure !== '') return translateError(failure);
  return currentDict().genericError;
}
