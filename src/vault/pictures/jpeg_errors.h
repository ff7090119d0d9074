// libjpeg's error handling for our encoder and decoder: errors leave through
// longjmp, nothing is ever printed, and warnings are counted.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace bw::picture {

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool damaged;  // a warning that means the data ran out or is corrupt
};

jpeg_error_mgr* bind_jpeg_errors(JpegErrors& e);

}  // namespace bw::picture
