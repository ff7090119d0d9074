// libjpeg's error handling: longjmp out, print nothing, count damage as an error.
#include "vault/pictures/jpeg_errors.h"

namespace bw::picture {

namespace {

void on_error(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); }
void on_output(j_common_ptr) {}

void on_message(j_common_ptr c, int level) {
  auto* e = reinterpret_cast<JpegErrors*>(c->err);
  if (level >= 0) return;  // trace messages
  // Data that ends early or stops making sense is damage; libjpeg would go on
  // with grey blocks, and a tiny file could stand for an enormous picture.
  switch (c->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      e->damaged = true;
      std::longjmp(e->jump, 1);
    default:
      break;
  }
}

}  // namespace

jpeg_error_mgr* bind_jpeg_errors(JpegErrors& e) {
  jpeg_std_error(&e.mgr);
  e.mgr.error_exit = on_error;
  e.mgr.output_message = on_output;
  e.mgr.emit_message = on_message;
  e.damaged = false;
  return &e.mgr;
}

}  // namespace bw::picture
