// A picture (a thumbnail, a preview) drawn into a canvas of its own from a decoded bitmap.
// An <img> would keep every picture it ever showed in the document's image cache, decoded,
// for as long as the page lives; a canvas holds its pixels only while it is in the
// document, so the memory follows the pictures in view.
import { useLayoutEffect, useRef } from 'react';

// The bytes of a base64 data URL, as a blob of its type.
export function dataUrlBlob(url) {
  const comma = url.indexOf(',');
  const type = url.slice(5, comma).split(';')[0];
  const text = atob(url.slice(comma + 1));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return new Blob([bytes], { type });
}

export function Picture({ url, ...attributes }) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    const canvas = ref.current;
    let live = true;
    if (typeof createImageBitmap === 'function') {
      createImageBitmap(dataUrlBlob(url)).then(
        (bitmap) => {
          if (live) {
            canvas.width = bitmap.width;
            canvas.height = bitmap.height;
            canvas.getContext('2d').drawImage(bitmap, 0, 0);
          }
          bitmap.close();
        },
        () => {},
      );
    }
    return () => {
      live = false;
      // The pixels go now, not at the next collection of the element.
      canvas.width = 0;
      canvas.height = 0;
    };
  }, [url]);
  // Empty until drawn, as an image is until it has loaded.
  return <canvas ref={ref} width={0} height={0} {...attributes} />;
}
