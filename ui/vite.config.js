import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The executable embeds dist/ as it stands: one script, the pictures' worker, one style
// sheet and the seven font subsets under /assets/, every name carrying its content hash.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Fonts stay files of their own; the page's policy serves them from its origin.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./test/setup.js'],
    include: ['test/**/*.test.{js,jsx}'],
    // The tests time nothing; they run beside the application's suites on a loaded
    // machine, where a test of a second can take several.
    testTimeout: 20000,
  },
});
