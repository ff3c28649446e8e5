/*
 * Unpacking runs in two passes over the same open archive. The first reads the directory of
 * entries and refuses the archive as a whole on a bad name, type, duplicate or limit; the second
 * creates folders and writes files from the accepted list. The target folder is created between
 * the two, and a failure from then on removes it again. Sizes are checked twice, as declared in
 * the first pass and as really read in the second.
 */
#include "update/update_unpack.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <memory>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/http_client.hpp"
#include "base/locations.hpp"

namespace update::detail {
namespace {

struct Entry {
  // Position in the archive, used to open the entry later, so the name is not looked up a second
  // time.
  zip_uint64_t index;
  std::string name;  // without a trailing slash
  bool directory;
  bool executable;
  zip_uint64_t size;  // as declared; the bytes read may not exceed it
};

// A type of its own, so that the variant separates a failure text from a list of entries.
struct Refusal {
  std::string text;
};

std::string refused(std::string_view name, std::string_view why) {
  return fmt::format("압축 파일에 허용되지 않는 항목이 있습니다 ({}: {})", name, why);
}

// The entry's relative name, or why it is refused.
std::optional<std::string> check_name(std::string_view raw, std::string& why) {
  std::string_view name = raw;
  // The comma expression stores the reason and then yields nullopt, here and in the returns below.
  if (name.empty()) return why = "빈 이름", std::nullopt;
  if (name.front() == '/') return why = "절대 경로", std::nullopt;
  if (name.find('\\') != std::string_view::npos) return why = "역슬래시", std::nullopt;
  if (name.find(':') != std::string_view::npos)
    return why = "드라이브 문자 또는 콜론", std::nullopt;
  // A single trailing slash marks a folder and is dropped. "a//" becomes "a/", whose last segment
  // is empty and is refused below.
  if (name.back() == '/') name.remove_suffix(1);
  std::size_t start = 0;
  // The bound includes size() itself: after "a/" start equals the length, and one more turn is
  // needed to see the empty last segment.
  while (start <= name.size()) {
    const auto slash = name.find('/', start);
    const auto segment =
        name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment.empty() || segment == "." || segment == "..")
      return why = "상위 또는 빈 경로 구간", std::nullopt;
    // Unsigned, because UTF-8 bytes above 0x7F would be negative as signed char and would pass for
    // control characters.
    for (unsigned char c : segment)
      if (c < 0x20) return why = "제어 문자", std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(name);
}

std::variant<std::vector<Entry>, Refusal> list_entries(zip_t* zip, const UnpackLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0) return Refusal{"압축 파일을 읽을 수 없습니다"};
  // Checked before the loop, so an oversized list costs no work per entry.
  if (static_cast<zip_uint64_t>(count) > limits.max_entries)
    return Refusal{fmt::format("압축 파일의 항목이 너무 많습니다 ({}개)", count)};
  std::vector<Entry> out;
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // libzip sets a valid bit for each field it could fill. Without name and size the checks below
    // would work on unset values.
    if (zip_stat_index(zip, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE))
      return Refusal{"압축 파일을 읽을 수 없습니다"};
    const std::string raw = st.name;
    std::string why;
    const auto name = check_name(raw, why);
    if (!name) return Refusal{refused(raw, why)};
    const bool directory = raw.back() == '/';
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, i, 0, &opsys, &attributes) != 0)
      return Refusal{"압축 파일을 읽을 수 없습니다"};
    bool executable = false;
    // Archives made on Unix keep the file mode in the upper 16 bits of the attributes. Mode
    // 0100755 is a regular executable file, while 0120777 is a symbolic link and is refused. A
    // type of 0 means the archiver stored no type and is accepted. For other systems executable
    // stays false.
    if (opsys == ZIP_OPSYS_UNIX) {
      const mode_t mode = attributes >> 16;
      const mode_t type = mode & S_IFMT;
      const bool plain = type == 0 || (directory ? type == S_IFDIR : type == S_IFREG);
      if (!plain) return Refusal{refused(raw, "링크 또는 특수 파일")};
      executable = (mode & 0111) != 0;
    }
    // The name is compared without its trailing slash, so a file "a" and a folder "a/" collide as
    // well.
    if (!seen.insert(*name).second) return Refusal{refused(raw, "중복된 이름")};
    if (!directory) {
      total += st.size;
      if (total > limits.max_total_bytes)
        return Refusal{
            fmt::format("압축을 푼 크기가 너무 큽니다 ({}바이트 초과)", limits.max_total_bytes)};
    }
    out.push_back({i, *name, directory, executable, st.size});
  }
  return out;
}

std::optional<std::string> write_entry(zip_t* zip, const Entry& e,
                                       const std::filesystem::path& path) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(zip, e.index, 0),
                                                        zip_fclose);
  if (!in) return fmt::format("압축 항목을 열 수 없습니다: {}", e.name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fmt::format("파일을 만들 수 없습니다: {}", base::path_utf8(path));
  std::vector<char> piece(base::kDownloadPieceBytes);
  zip_uint64_t written = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), piece.data(), piece.size());
    if (n < 0) return fmt::format("압축 항목이 손상되었습니다: {}", e.name);
    if (n == 0) break;
    written += static_cast<zip_uint64_t>(n);
    // Tested before the piece is written, so no more than the declared size of an entry reaches
    // the disk.
    if (written > e.size) return fmt::format("압축 항목이 선언된 크기보다 큽니다: {}", e.name);
    out.write(piece.data(), n);
    if (!out) return fmt::format("파일 쓰기 실패: {}", base::path_utf8(path));
  }
  // Closing flushes the stream's buffer, and a full disk may show only now. The destructor would
  // lose that error.
  out.close();
  if (!out) return fmt::format("파일 쓰기 실패: {}", base::path_utf8(path));
  using std::filesystem::perms;
  std::error_code ec;
  // 0755 for executables and 0644 for the rest; other mode bits from the archive are not carried
  // over. A failure to set them is ignored.
  std::filesystem::permissions(
      path,
      e.executable
          ? perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                perms::others_exec
          : perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
      ec);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> _unpack_archive(const std::filesystem::path& archive,
                                           const std::filesystem::path& target,
                                           const UnpackLimits& limits) {
  std::error_code ec;
  // The error needs no check: if an old folder survives, create_directory below returns false and
  // the unpacking fails there.
  std::filesystem::remove_all(target, ec);
  int error = 0;
  // ZIP_CHECKCONS adds stricter consistency checks when opening. zip_discard closes without
  // writing changes back, which fits a read-only archive.
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(
      zip_open(base::path_utf8(archive).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error), zip_discard);
  if (!zip) return std::string("압축 파일을 열 수 없습니다 (ZIP 형식이 아닙니다)");
  auto listed = list_entries(zip.get(), limits);
  if (auto* r = std::get_if<Refusal>(&listed)) return r->text;
  auto fail = [&](std::string text) -> std::optional<std::string> {
    std::filesystem::remove_all(target, ec);
    return text;
  };
  if (!std::filesystem::create_directory(target, ec) || ec)
    return fail(fmt::format("폴더를 만들 수 없습니다: {}", base::path_utf8(target)));
  for (const Entry& e : std::get<std::vector<Entry>>(listed)) {
    const auto path = target / base::utf8_path(e.name);
    // An archive may list a file without listing its folder, or the folder later, so parents are
    // made on demand. A folder that already exists is no error.
    std::filesystem::create_directories(e.directory ? path : path.parent_path(), ec);
    if (ec) return fail(fmt::format("폴더를 만들 수 없습니다: {}", base::path_utf8(path)));
    if (e.directory) continue;
    if (auto failure = write_entry(zip.get(), e, path)) return fail(*failure);
  }
  return std::nullopt;
}

}  // namespace update::detail
