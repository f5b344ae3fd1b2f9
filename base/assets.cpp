#include "base/assets.hpp"

#include <zlib.h>

#include <algorithm>

#include "base/text.hpp"

namespace {

// Texts of the gzip reader's failures, as the error messages show them.
constexpr const char* kHeaderError = "gzip: invalid header";
constexpr const char* kChecksumError = "gzip: invalid checksum";
constexpr const char* kUnexpectedEof = "unexpected EOF";

// The trailer's length field sizes the first allocation; a damaged trailer must
// not make us reserve gigabytes, so the hint is capped.
constexpr std::size_t kMaxSizeHint = 64u << 20;

Result<std::string> inflateGzip(std::string_view stored) {
  using R = Result<std::string>;
  if (stored.empty()) return R::failure("EOF");
  if (stored.size() < 10) return R::failure(kUnexpectedEof);
  if (static_cast<unsigned char>(stored[0]) != 0x1F || static_cast<unsigned char>(stored[1]) != 0x8B || stored[2] != 8)
    return R::failure(kHeaderError);

  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return R::failure("zlib: cannot start the inflater");

  std::string out;
  std::size_t hint = 0;
  for (int k = 0; k < 4; ++k) hint |= std::size_t(static_cast<unsigned char>(stored[stored.size() - 4 + k])) << (8 * k);
  out.resize(std::clamp<std::size_t>(hint, 64, kMaxSizeHint));

  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
  zs.avail_in = static_cast<uInt>(stored.size());
  std::size_t produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (produced == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(out.size() - produced);
    rc = inflate(&zs, Z_NO_FLUSH);
    produced = out.size() - zs.avail_out;
    if (rc == Z_BUF_ERROR && zs.avail_in > 0 && zs.avail_out == 0) rc = Z_OK;  // only the buffer was full
  }
  std::string why;
  if (rc == Z_STREAM_END) {
    // Anything after the member would have to be another gzip header.
    if (zs.avail_in > 0) why = kHeaderError;
  } else if (rc == Z_BUF_ERROR) {
    why = kUnexpectedEof;
  } else if (rc == Z_DATA_ERROR && zs.msg) {
    std::string_view msg = zs.msg;
    if (msg == "incorrect data check" || msg == "incorrect length check")
      why = kChecksumError;
    else if (msg == "incorrect header check" || msg == "unknown compression method" ||
             msg == "unknown header flags set")
      why = kHeaderError;
    else
      why = "flate: corrupt input (" + std::string(msg) + ")";
  } else {
    why = "flate: corrupt input";
  }
  inflateEnd(&zs);
  if (!why.empty()) return R::failure(why);
  out.resize(produced);
  return R{std::move(out), {}};
}

}  // namespace

Result<std::string> bindataRead(std::string_view stored, std::string_view name) {
  auto r = inflateGzip(stored);
  if (!r) r.error = "Read " + quote(name) + ": " + r.error;
  return r;
}

LoadResult loadStored(std::string_view stored, const char* name, std::size_t size) {
  auto r = bindataRead(stored, name);
  if (!r) return LoadResult::failure(std::move(r.error));
  return LoadResult{asset{std::move(r.value), AssetInfo{name, size, 0644, 0}}, {}};
}

Result<std::string> Asset(std::string_view name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  auto it = assetTable.find(key);
  if (it == assetTable.end()) return Result<std::string>::failure("Asset " + std::string(name) + " not found");
  auto loaded = it->second();
  if (!loaded)
    return Result<std::string>::failure("Asset " + std::string(name) + " can't read by error: " + loaded.error);
  return Result<std::string>{std::move(loaded.value.bytes), {}};
}
