// What the vault browser shows of a listing: item keys, names, types, dates and sizes,
// the visible items of one folder in their order, and the breadcrumb path.
import { currentDict, currentLocale, readStored, writeStored } from './prefs.js';

export const emptyListing = { folders: [], files: [] };

export const fileKey = (id) => `f:${id}`;
export const folderKey = (id) => `d:${id}`;

export function splitKeys(keys) {
  const files = [];
  const folders = [];
  for (const key of keys) (key.startsWith('f:') ? files : folders).push(key.slice(2));
  return { files, folders };
}

// Collator and formatters are costly to build: one set per locale.
const perLocale = new Map();

function localeTools(locale = currentLocale()) {
  let tools = perLocale.get(locale);
  if (!tools) {
    tools = {
      collator: new Intl.Collator(locale, { numeric: true, sensitivity: 'base' }),
      date: new Intl.DateTimeFormat(locale, {
        day: '2-digit',
        month: '2-digit',
        year: 'numeric',
        hour: '2-digit',
        minute: '2-digit',
      }),
      number: new Intl.NumberFormat(locale),
      oneDecimal: new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }),
      noDecimal: new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }),
    };
    perLocale.set(locale, tools);
  }
  return tools;
}

export const nameCollator = () => localeTools().collator;
export const localeFormats = () => localeTools();

export function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

const imageExtensions = new Set(['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'tif', 'tiff']);
export const isImage = (name) => imageExtensions.has(extensionOf(name));

// Extension -> [dictionary key, format word].
const typeTable = {
  jpg: ['typeImage', 'JPEG'],
  jpeg: ['typeImage', 'JPEG'],
  png: ['typeImage', 'PNG'],
  gif: ['typeImage', 'GIF'],
  webp: ['typeImage', 'WebP'],
  bmp: ['typeImage', 'BMP'],
  tif: ['typeImage', 'TIFF'],
  tiff: ['typeImage', 'TIFF'],
  svg: ['typeImage', 'SVG'],
  heic: ['typeImage', 'HEIC'],
  psd: ['typePsd'],
  ai: ['typeAi'],
  pdf: ['typePdf'],
  doc: ['typeWord'],
  docx: ['typeWord'],
  xls: ['typeExcel'],
  xlsx: ['typeExcel'],
  ppt: ['typePpt'],
  pptx: ['typePpt'],
  txt: ['typeTxt'],
  csv: ['typeFile', 'CSV'],
  zip: ['typeArchive', 'ZIP'],
  rar: ['typeArchive', 'RAR'],
  '7z': ['typeArchive', '7-Zip'],
  mp4: ['typeVideo', 'MP4'],
  mov: ['typeVideo', 'MOV'],
  mkv: ['typeVideo', 'MKV'],
  avi: ['typeVideo', 'AVI'],
  mp3: ['typeAudio', 'MP3'],
  wav: ['typeAudio', 'WAV'],
  m4a: ['typeAudio', 'M4A'],
  exe: ['typeApp'],
};

export function typeLabel(name) {
  const t = currentDict();
  const ext = extensionOf(name);
  if (ext === '') return t.typeGeneric;
  const row = Object.hasOwn(typeTable, ext) ? typeTable[ext] : null;
  if (!row) return t.typeFile(ext.toUpperCase());
  const [key, format] = row;
  return format === undefined ? t[key] : t[key](format);
}

export function formatDate(seconds) {
  if (!seconds) return '—';
  return localeFormats().date.format(new Date(seconds * 1000)).replace(',', '');
}

export const sizeInKB = (bytes) => `${localeFormats().number.format(Math.max(1, Math.ceil(bytes / 1024)))} KB`;

const units = ['KB', 'MB', 'GB', 'TB'];

export function humanSize(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const tools = localeFormats();
  return `${(value < 10 ? tools.oneDecimal : tools.noDecimal).format(value)} ${units[unit]}`;
}

const fileTime = (file) => (file.modified ? file.modified : file.added);

// The visible items of one folder, in their order: folders always by name (reversed only
// under a descending name sort), files by the sort key, equal files in the listing's order
// (newest first).
function folderItems(folders, files, sort) {
  const collator = nameCollator();
  const sortedFolders = folders.slice().sort((a, b) => collator.compare(a.name, b.name) * (sort.key === 'name' ? sort.dir : 1));
  // Each type label once, not once per comparison.
  const labels = sort.key === 'type' ? new Map(files.map((f) => [f, typeLabel(f.name)])) : null;
  const compare = {
    name: (a, b) => collator.compare(a.name, b.name),
    date: (a, b) => fileTime(a) - fileTime(b),
    type: (a, b) => collator.compare(labels.get(a), labels.get(b)) || collator.compare(a.name, b.name),
    size: (a, b) => a.size - b.size,
  }[sort.key];
  const sortedFiles = files.slice().sort((a, b) => compare(a, b) * sort.dir);
  return [
    ...sortedFolders.map((folder) => ({ kind: 'folder', key: folderKey(folder.id), folder, parent: folder.parent ?? null })),
    ...sortedFiles.map((file) => ({ kind: 'file', key: fileKey(file.id), file, parent: file.folder ?? null })),
  ];
}

// The listing grouped by folder once per listing, sort and language; each folder is put in
// order when it is first shown, so that a large vault opens without ordering every
// folder first, and a folder entered again costs nothing. Gives the function from a
// folder (null: the top level) to its visible items.
export function folderOrder(listing, sort) {
  const groups = new Map();
  const group = (parent) => {
    let g = groups.get(parent);
    if (!g) {
      g = { folders: [], files: [], items: null };
      groups.set(parent, g);
    }
    return g;
  };
  for (const folder of listing.folders) group(folder.parent ?? null).folders.push(folder);
  for (const file of listing.files) group(file.folder ?? null).files.push(file);
  return (currentFolder) => {
    const g = groups.get(currentFolder ?? null);
    if (!g) return [];
    if (!g.items) g.items = folderItems(g.folders, g.files, sort);
    return g.items;
  };
}

export const visibleItems = (listing, currentFolder, sort) => folderOrder(listing, sort)(currentFolder);

export const toggleSort = (sort, key) => (sort.key === key ? { key, dir: -sort.dir } : { key, dir: 1 });

export function sortArrow(sort, key) {
  if (sort.key !== key) return '';
  return sort.dir === 1 ? '↑' : '↓';
}

const maxDepth = 200;

// The folders from the top-most shown down to the current one; a missing folder cuts it.
export function crumbPath(folders, currentFolder) {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const path = [];
  let id = currentFolder;
  for (let steps = 0; id && steps < maxDepth; steps += 1) {
    const folder = byId.get(id);
    if (!folder) break;
    path.unshift(folder);
    id = folder.parent;
  }
  return path;
}

export function folderLabel(listing, id) {
  const t = currentDict();
  if (!id) return t.home;
  const folder = listing.folders.find((f) => f.id === id);
  return folder ? folder.name : t.folderFallback;
}

// The label of an internal drag: one item by its name, several by their count.
export function dragLabel(listing, keys) {
  const t = currentDict();
  if (keys.length !== 1) return t.items(keys.length);
  const id = keys[0].slice(2);
  const found = keys[0].startsWith('f:')
    ? listing.files.find((f) => f.id === id)
    : listing.folders.find((f) => f.id === id);
  return found ? found.name : t.items(1);
}

export const loadViewMode = () => (readStored('bw-view') === 'grid' ? 'grid' : 'list');
export const saveViewMode = (mode) => writeStored('bw-view', mode);

// "New folder", else "New folder (2)", "(3)"... whichever is free here, ignoring case.
export function proposeFolderName(folders, parent) {
  const t = currentDict();
  const taken = new Set(folders.filter((f) => (f.parent ?? null) === (parent ?? null)).map((f) => f.name.toLowerCase()));
  let name = t.newFolder;
  for (let n = 2; taken.has(name.toLowerCase()); n += 1) name = t.newFolderN(n);
  return name;
}

// The move dialog's tree: every folder reachable from the top level, depth first in name
// order, each marked blocked when it is one of the moved folders or lies below one.
export function moveTree(folders, moving) {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const movingSet = new Set(moving);
  const blocked = (folder) => {
    let id = folder.id;
    for (let seen = 0; id && seen < maxDepth; seen += 1) {
      if (movingSet.has(id)) return true;
      const f = byId.get(id);
      if (!f) break;
      id = f.parent;
    }
    return false;
  };
  const children = new Map();
  for (const f of folders) {
    const parent = f.parent ?? null;
    if (parent !== null && !byId.has(parent)) continue;
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(f);
  }
  const collator = nameCollator();
  const rows = [];
  const visited = new Set();
  const walk = (parent, depth) => {
    const list = (children.get(parent) ?? []).slice().sort((a, b) => collator.compare(a.name, b.name));
    for (const folder of list) {
      if (visited.has(folder.id)) continue;
      visited.add(folder.id);
      rows.push({ folder, depth, blocked: blocked(folder) });
      walk(folder.id, depth + 1);
    }
  };
  walk(null, 1);
  return rows;
}
