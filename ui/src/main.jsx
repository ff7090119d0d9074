// The page's entry: the typeface and the style sheet, the theme, and the app rendered into #root.
import '@fontsource-variable/inter/wght.css';
import './styles/index.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import AppRoot from './AppRoot.jsx';
import { keepFileGlyphs } from './fileGlyph.js';
import { applyTheme, suppressContextMenu } from './prefs.js';

applyTheme();
keepFileGlyphs();
suppressContextMenu(document);
createRoot(document.getElementById('root')).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
