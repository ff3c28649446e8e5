/*
 * Builds release archives and serves them with a matching manifest from a loopback server.
 * serve_release() stores the archive bytes and the version; the two request handlers read them
 * when a request arrives, so digest and signature follow whatever is being served. offer() makes
 * the same digest and signature without a request, so serve_release() has to come first. The
 * archives go through a real file, because libzip writes the result only on closing.
 */
#include "update_fixture.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "base/locations.hpp"

namespace update_test {

std::string make_zip(const std::vector<ZipEntry>& entries, std::size_t pad_to) {
  test_support::TempDir dir;
  const auto path = dir.path() / "a.zip";
  int error = 0;
  zip_t* zip = zip_open(base::path_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip_open failed");
  // libzip keeps the buffers until zip_close.
  std::vector<std::string> keep;
  // The reserve is needed for correctness: if the vector grew, its strings would move, and a short
  // string keeps its characters inside the object, so pointers already given to libzip would
  // dangle. The extra place is for the filler.
  keep.reserve(entries.size() + 1);
  auto add = [&](const ZipEntry& e) {
    zip_int64_t index;
    if (e.kind == ZipEntry::Kind::Directory) {
      index = zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      keep.push_back(e.content);
      zip_source_t* source = zip_source_buffer(zip, keep.back().data(), keep.back().size(), 0);
      index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // libzip takes over the source only when the add succeeds; after a failure it still belongs
      // to the caller.
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) throw std::runtime_error("zip add failed: " + e.name);
    // Unix mode words with the file type in the upper bits: regular file, folder, symbolic link,
    // FIFO. For a symbolic link the entry's content is the link target. The executable flag comes
    // last and overrides the kind.
    mode_t mode = 0100644;
    if (e.kind == ZipEntry::Kind::Directory) mode = 040755;
    if (e.kind == ZipEntry::Kind::Symlink) mode = 0120777;
    if (e.kind == ZipEntry::Kind::Fifo) mode = 010644;
    if (e.executable) mode = 0100755;
    // With the Unix host system set, readers take the mode from the upper 16 bits of the
    // attributes: 0120777 is 0xA1FF and is stored as 0xA1FF0000.
    zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(mode) << 16);
    // Stored without compression, since the filler is one repeated letter and would otherwise
    // shrink to almost nothing, leaving the archive far below pad_to.
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  };
  std::size_t size = 0;
  for (const auto& e : entries) {
    add(e);
    size += e.content.size() + e.name.size() + 100;
  }
  // The 100 bytes per entry are an estimate for the headers. Comparing first also keeps the
  // unsigned subtraction from wrapping, and the default pad_to of 0 adds no filler.
  if (pad_to > size) add({"filler.bin", std::string(pad_to - size, 'x')});
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The order matters to callers: the base marker stays last, because a test drops it with
// pop_back().
std::vector<ZipEntry> release_entries(const std::string& exe_name, const std::string& tag) {
  return {
      {exe_name, "#!/bin/sh\necho " + tag + "\n", ZipEntry::Kind::File, true},
      {"_internal/", "", ZipEntry::Kind::Directory},
      {"_internal/" + std::string(update::kRuntimeMainMarker), "{\"version\": \"" + tag + "\"}"},
      {"_internal/" + std::string(update::kRuntimeBaseMarker), "digests " + tag + "\n"}};
}

std::string sha256_of(const std::string& bytes) {
  return sim::sha256_hex(bytes);
}

UpdateFixture::UpdateFixture() {
  endpoints_.change([this](base::Endpoints& e) {
    e.maker_server = server.base_url();
    e.maker_public_key = key.public_key_hex();
  });
  std::filesystem::create_directories(temp.path() / "program");
  paths = update::update_paths_for(temp.path() / "program" / "moru");
  server.get("/versions\\.json", [this](const httplib::Request&, httplib::Response& res) {
    const std::string digest = sha256_of(archive);
    test_support::reply_json(
        res,
        {{"scalping",
          {{"version", manifest_version},
           {"sha256", digest},
           {"signature", key.sign_hex(sim::release_signing_text(manifest_version, digest))}}}});
  });
  server.get("/downloads/.*\\.zip", [this](const httplib::Request&, httplib::Response& res) {
    // Only the header is set; the body goes out unchanged.
    if (!content_encoding.empty()) res.set_header("Content-Encoding", content_encoding);
    if (!cut_short) {
      res.set_content(archive, "application/zip");
      return;
    }
    // The full size is declared, but the first call writes only half. The next call has an offset
    // above 0 and returns false, which breaks off the connection: of 66,000 declared bytes, 33,000
    // arrive.
    res.set_content_provider(archive.size(), "application/zip",
                             [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               sink.write(archive.data(), archive.size() / 2);
                               return true;
                             });
  });
}

void UpdateFixture::serve_release(const std::string& bytes, const std::string& version) {
  archive = bytes;
  manifest_version = version;
}

// Signs for the version passed in, which need not be the one in the manifest.
update::UpdateOffer UpdateFixture::offer(const std::string& version) const {
  update::UpdateOffer o;
  o.latest_version = version;
  o.sha256 = sha256_of(archive);
  o.signature = key.sign_hex(sim::release_signing_text(version, *o.sha256));
  return o;
}

// Covers the archive and the extracted folder only, not the apply script or the backups of a swap.
bool no_working_files(const update::UpdatePaths& paths) {
  return !std::filesystem::exists(paths.archive) && !std::filesystem::exists(paths.extracted);
}

}  // namespace update_test
