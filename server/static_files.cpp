/*
 * Answers GET and HEAD requests from a table of files held in memory, each with its type, tag and
 * compressed copies worked out beforehand. scan() walks the folder and builds a new table, which
 * replaces the old one in a single step; serve() decodes the target, looks it up, may trigger a
 * rescan through rescanAllowed(), then settles caching and encoding. mutex_ guards both tables,
 * while scanMutex_ guards lastScan_ and keeps rescans apart. Entries are shared and const once
 * published, so a request can go on using one that a scan has just replaced.
 */
#include "server/static_files.h"

#include <brotli/encode.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace quillow::server {

namespace fs = std::filesystem;

// One servable file, filled in by scan() or provide() and not changed after it enters a table. An
// empty path marks content made by the server, which has no file to compare with on disk. A null
// gzip or brotli means there is no such copy to offer.
struct StaticFiles::File {
    std::string path;  // on disk
    off_t size = 0;
    timespec modified{};
    std::string type;
    std::string etag;
    std::string lastModified;
    bool immutable = false;
    std::shared_ptr<const std::string> plain, gzip, brotli;
};

namespace {

// 256 MiB; scan() leaves out anything larger. Files are held whole in memory, and the limit also
// keeps their sizes within the 32-bit lengths zlib takes in gzipped().
constexpr off_t kLargestFile = 256 << 20;

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast through unsigned char.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits a comma-separated header value into trimmed items and drops empty ones: "gzip, , br"
// gives "gzip" and "br". The items are views into the input, so they must not outlive it.
std::vector<std::string_view> splitList(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        auto comma = s.find(',');
        auto item = trim(s.substr(0, comma));
        if (!item.empty()) out.push_back(item);
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

std::string httpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The fixed format gives 29 characters for a four-digit year, plus the terminating zero.
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

// Accepts just the format httpDate() writes, with nothing after it; other text gives nullopt,
// which serve() treats as no match.
std::optional<std::time_t> parseHttpDate(std::string_view text) {
    std::tm tm{};
    std::string s(text);
    const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (!end || *end != '\0') return std::nullopt;
    // timegm reads the fields as UTC; mktime would shift them by the server's time zone.
    return timegm(&tm);
}

// Text, scripts, WebAssembly, fonts and data packs shrink a lot; pictures and sounds are compressed
// already.
bool worthCompressing(const std::string& type) {
    return type.rfind("text/", 0) == 0 || type == "application/wasm" || type == "application/json" ||
           type == "application/octet-stream" || type == "image/svg+xml" || type.rfind("font/", 0) == 0 ||
           type == "audio/wav";
}

std::shared_ptr<const std::string> gzipped(const std::string& in) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    // deflateBound gives room for the worst case, so one deflate call with Z_FINISH can take the
    // whole input. Anything but Z_STREAM_END below is therefore a failure.
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    // total_out has to be read before deflateEnd releases the stream.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END) return nullptr;
    return std::make_shared<const std::string>(std::move(out));
}

std::shared_ptr<const std::string> brotlied(const std::string& in, bool text) {
    std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
    // Goes in as the room available and comes back as the number of bytes written.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return nullptr;
    out.resize(size);
    return std::make_shared<const std::string>(std::move(out));
}

// A compressed copy is kept only when it saves something worth the client's time to unpack.
std::shared_ptr<const std::string> ifSmaller(std::shared_ptr<const std::string> packed, std::size_t plain) {
    // The copy must save more than a tenth: for 1000 plain bytes, 899 packed bytes are kept and
    // 900 are not. A null from a failed compressor passes through as null, so the file is then
    // served plain.
    return packed && packed->size() + plain / 10 < plain ? packed : nullptr;
}

// Reads exactly the size that stat reported. An interrupted read is repeated; an error or an early
// end leaves got short and gives nullopt. An empty file skips the loop and gives an empty string.
std::optional<std::string> readWhole(const std::string& path, off_t size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != data.size()) return std::nullopt;  // changed while read: the next scan takes it
    return data;
}

// Builds the ETag from the content alone, so a file rewritten with the same bytes keeps its tag.
// The 16 digest bytes become 32 hex digits. libsodium must be initialised first, which the
// constructor does before its scan.
std::string digestTag(const std::string& data) {
    unsigned char d[16];
    crypto_generichash(d, sizeof d, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    char hex[2 * sizeof d + 1];
    sodium_bin2hex(hex, sizeof hex, d, sizeof d);
    // Weak: the compressed copies share it, and a weak tag is what If-None-Match compares.
    return std::string("W/\"") + hex + "\"";
}

// Nanoseconds count too, so that two builds within the same second can be told apart.
bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Undoes percent-encoding once: "%41" becomes "A", while "%2541" becomes "%41" and stays so. A "%"
// without two hex digits after it, or a zero byte in the result, makes it return false. On false,
// out may hold a partial result.
bool decodePath(std::string_view in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(in[i + 2])))
            return false;
        out.push_back(static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
    }
    return out.find('\0') == std::string::npos;
}

bool tagListMatches(std::string_view header, const std::string& etag) {
    // Drops the weak prefix on both sides, so W/"ab" and "ab" match, as the weak comparison for
    // If-None-Match wants.
    auto bare = [](std::string_view t) { return t.rfind("W/", 0) == 0 ? t.substr(2) : t; };
    for (auto tag : splitList(header))
        if (tag == "*" || bare(tag) == bare(etag)) return true;
    return false;
}

}  // namespace

std::string contentTypeFor(std::string_view path) {
    static const std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".wasm", "application/wasm"},
        {".data", "application/octet-stream"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".wav", "audio/wav"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // Looks at the last path segment in lower case, so "/A.PNG" is a png and a dot in a folder
    // name has no effect. At most one ending can match, so the table's order does not matter.
    const std::string name = lower(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/')));
    for (auto& [ending, type] : kTypes)
        if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            return std::string(type);
    // Unknown endings get the generic binary type, which worthCompressing() accepts, so
    // compression is tried on them too.
    return "application/octet-stream";
}

bool contentHashed(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Some dot-separated part of the name, other than the first and the last, is 8 or more hex digits.
    auto first = name.find('.'), last = name.rfind('.');
    if (first == std::string_view::npos || first == last) return false;
    // For "quillow.3f2a9c1d.wasm" the dots are at 7 and 16, which leaves "3f2a9c1d": eight hex
    // digits, so the name counts as hashed. "app.js" has a single dot and was turned away above.
    std::string_view middle = name.substr(first + 1, last - first - 1);
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (;;) {
        auto dot = middle.find('.');
        auto piece = middle.substr(0, dot);
        if (piece.size() >= 8 && std::all_of(piece.begin(), piece.end(), isHex)) return true;
        if (dot == std::string_view::npos) return false;
        middle.remove_prefix(dot + 1);
    }
}

// Picks the coding with the higher weight among the copies that exist; a tie goes to brotli.
// "gzip, br;q=0.5" gives "gzip" when both are there, but "br" when there is no gzip copy. An empty
// header gives "".
std::string chooseEncoding(std::string_view acceptEncoding, bool haveBrotli, bool haveGzip) {
    std::optional<double> br, gzip, any;
    for (auto item : splitList(acceptEncoding)) {
        auto semi = item.find(';');
        const std::string coding = lower(trim(item.substr(0, semi)));
        // A coding without a q parameter has full weight. A q value that is not a number reads as
        // 0 and so refuses the coding.
        double q = 1;
        if (semi != std::string_view::npos) {
            auto param = trim(item.substr(semi + 1));
            if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
                q = std::atof(std::string(param.substr(2)).c_str());
        }
        if (coding == "br") br = q;
        if (coding == "gzip" || coding == "x-gzip") gzip = q;
        if (coding == "*") any = q;
    }
    // A coding not named takes the weight of "*", if any; q=0 refuses it.
    const double brQ = br.value_or(any.value_or(0)), gzipQ = gzip.value_or(any.value_or(0));
    if (haveBrotli && brQ > 0 && (brQ >= gzipQ || !haveGzip)) return "br";
    if (haveGzip && gzipQ > 0) return "gzip";
    return "";
}

StaticFiles::StaticFiles(const std::string& root) {
    std::error_code ec;
    auto canonical = fs::canonical(root, ec);
    if (ec || !fs::is_directory(canonical, ec)) throw std::runtime_error("--web: " + root + " is not a folder");
    // Kept in canonical form because scan() compares the canonical targets of links with it as
    // text.
    root_ = canonical.string();
    // A negative result is the only failure: sodium_init returns 1 when the library was already
    // initialised. It has to come before scan(), which computes digests.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    scan();
    lastScan_ = std::chrono::steady_clock::now();
}

std::size_t StaticFiles::fileCount() const {
    std::shared_lock lock(mutex_);
    return files_.size();
}

// Runs either from the constructor, before other threads can reach the object, or from
// rescanAllowed() with scanMutex_ held. The new table is built aside, so requests keep being
// answered from the old one while files are read and compressed.
void StaticFiles::scan() {
    std::map<std::string, std::shared_ptr<const File>> next;
    std::error_code ec;
    // The closing slash keeps a sibling out: with root "/srv/web", a link to "/srv/web-old/x" must
    // not pass as inside.
    const std::string inside = root_ + "/";
    fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        // Hidden files and folders (.git, editors' swap files) are not part of a build.
        if (path.filename().string().front() == '.') {
            // Skipping the entry alone would still let the iterator descend into the hidden
            // folder.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        std::error_code fileEc;
        // symlink_status describes the link itself; status would follow it and the link check
        // below would never apply.
        auto status = it->symlink_status(fileEc);
        if (fileEc) continue;
        if (fs::is_symlink(status)) {
            // A link is served only when it ends at a file inside the folder; linked folders are not entered.
            auto target = fs::canonical(path, fileEc);
            if (fileEc || target.string().rfind(inside, 0) != 0 || !fs::is_regular_file(target, fileEc)) continue;
        } else if (!fs::is_regular_file(status)) {
            continue;
        }
        struct stat st {};
        // stat follows links, so the size and time are those of the target. serve() compares them
        // the same way.
        if (::stat(path.c_str(), &st) != 0 || st.st_size > kLargestFile) continue;
        // By the name in the folder, not by where a link leads.
        std::string url = path.lexically_relative(root_).generic_string();
        url.insert(url.begin(), '/');
        {
            // Held for the lookup only, not while files are read and compressed, so that
            // publishing through provide() is not held up.
            std::shared_lock lock(mutex_);
            auto old = files_.find(url);
            if (old != files_.end() && old->second->size == st.st_size && sameTime(old->second->modified, st.st_mtim)) {
                // Same size and time: the old entry is taken over with its compressed copies, so a
                // rescan costs work only for new or changed files.
                next.emplace(url, old->second);
                continue;
            }
        }
        auto data = readWhole(path.string(), st.st_size);
        if (!data) continue;
        auto file = std::make_shared<File>();
        file->path = path.string();
        file->size = st.st_size;
        // The time from the stat made before the read, so that a file written to afterwards
        // differs from its entry and is read again by a later scan.
        file->modified = st.st_mtim;
        file->type = contentTypeFor(url);
        file->etag = digestTag(*data);
        file->lastModified = httpDate(st.st_mtim.tv_sec);
        file->immutable = contentHashed(url);
        // Moves the bytes out of data, so the digest has to be taken before this.
        auto plain = std::make_shared<const std::string>(std::move(*data));
        if (worthCompressing(file->type)) {
            file->gzip = ifSmaller(gzipped(*plain), plain->size());
            file->brotli = ifSmaller(brotlied(*plain, file->type.rfind("text/", 0) == 0), plain->size());
        }
        file->plain = std::move(plain);
        next.emplace(url, std::move(file));
    }
    std::unique_lock lock(mutex_);
    // Names that were not found this time vanish with the old table. Requests still holding one of
    // its entries keep it alive through their shared_ptr.
    files_ = std::move(next);
}

// One scan at a time, and at most one a second whatever clients ask for.
bool StaticFiles::rescanAllowed() {
    // Does not wait: while one request scans, the others get false at once and go on with what is
    // in memory.
    std::unique_lock lock(scanMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    auto now = std::chrono::steady_clock::now();
    if (now - lastScan_ < std::chrono::seconds(1)) return false;
    scan();
    // Timed from the end of the scan, so a scan that takes longer than a second is not followed at
    // once by another. True tells the caller that the table is new and the lookup should be
    // repeated.
    lastScan_ = std::chrono::steady_clock::now();
    return true;
}

// The folder's files come before the server's own. The result stays valid after the lock is
// released, since it shares ownership of the entry.
std::shared_ptr<const StaticFiles::File> StaticFiles::find(const std::string& path) const {
    std::shared_lock lock(mutex_);
    if (auto it = files_.find(path); it != files_.end()) return it->second;
    auto it = provided_.find(path);
    return it == provided_.end() ? nullptr : it->second;
}

// The path is used as the table key as given, so it needs the decoded form with a leading slash
// that serve() looks up. A second call for the same path replaces the first. No compressed copies
// are made, so this content goes out plain.
void StaticFiles::provide(const std::string& path, const std::string& type, const std::string& content) {
    auto file = std::make_shared<File>();
    file->type = type;
    file->etag = digestTag(content);
    clock_gettime(CLOCK_REALTIME, &file->modified);
    file->lastModified = httpDate(file->modified.tv_sec);
    file->plain = std::make_shared<const std::string>(content);
    std::unique_lock lock(mutex_);
    provided_[path] = std::move(file);
}

// Safe to call from several threads at once: the answer is built from a shared entry, and the
// tables are reached through find() and rescanAllowed().
StaticAnswer StaticFiles::serve(const StaticRequest& request) {
    StaticAnswer answer;
    // Fills in the outer answer and also returns a copy of it; the 405 branch ignores the copy
    // because it still has a header to add.
    auto text = [&](int status, const std::string& body) {
        answer.status = status;
        answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
        answer.body = std::make_shared<const std::string>(body);
        answer.headOnly = request.method == "HEAD";
        return answer;
    };
    if (request.method != "GET" && request.method != "HEAD") {
        text(405, "Method not allowed\n");
        answer.headers.emplace_back("Allow", "GET, HEAD");
        return answer;
    }
    std::string path;
    // The query is cut off before decoding, so an encoded "?" stays part of the name: "/a%3Fb?x=1"
    // looks up "/a?b".
    if (!decodePath(request.target.substr(0, request.target.find_first_of("?#")), path) || path.empty() ||
        path.front() != '/')
        return text(404, "Not found\n");
    if (path.back() == '/') path += "index.html";

    auto file = find(path);
    // A name not in DIR, or served from the server's own files, may have appeared in DIR since.
    if ((!file || file->path.empty()) && rescanAllowed()) file = find(path);
    if (file && !file->path.empty()) {
        // A rebuild replaces files in place: serve what is on disk now.
        struct stat st {};
        const bool changed =
            ::stat(file->path.c_str(), &st) != 0 || st.st_size != file->size || !sameTime(st.st_mtim, file->modified);
        // A file that was deleted also counts as changed, and the second lookup may then find
        // nothing and end in a 404. When no rescan is allowed, the copy in memory is served.
        if (changed && rescanAllowed()) file = find(path);
    }
    if (!file) return text(404, "Not found\n");

    answer.headOnly = request.method == "HEAD";
    // These headers go with a 304 as well. A hashed name may be cached for 31536000 seconds, or
    // 365 days; "no-cache" lets a client store the file but makes it ask again, which the ETag
    // makes cheap.
    answer.headers = {
        {"Content-Type", file->type},
        {"ETag", file->etag},
        {"Last-Modified", file->lastModified},
        {"Cache-Control", file->immutable ? "public, max-age=31536000, immutable" : "no-cache"},
        {"X-Content-Type-Options", "nosniff"},
    };
    // Depends on which copies exist, not on the one chosen: a cache must also know that a plain
    // answer could have been different for another client.
    if (file->gzip || file->brotli) answer.headers.emplace_back("Vary", "Accept-Encoding");

    bool fresh = false;
    // If-None-Match takes precedence: when it is present, If-Modified-Since is not looked at, even
    // if no tag matches.
    if (!request.ifNoneMatch.empty()) {
        fresh = tagListMatches(request.ifNoneMatch, file->etag);
    } else if (!request.ifModifiedSince.empty()) {
        auto since = parseHttpDate(request.ifModifiedSince);
        // HTTP dates carry whole seconds, so the nanoseconds are left out of the comparison. A
        // date that does not parse leads to a full answer.
        fresh = since && file->modified.tv_sec <= *since;
    }
    if (fresh) {
        answer.status = 304;
        return answer;
    }
    // Passing in which copies exist ensures that the body chosen below is not null. HEAD takes the
    // same path, so its headers match those of a GET.
    const std::string encoding = chooseEncoding(request.acceptEncoding, file->brotli != nullptr, file->gzip != nullptr);
    if (encoding == "br") {
        answer.body = file->brotli;
    } else if (encoding == "gzip") {
        answer.body = file->gzip;
    } else {
        answer.body = file->plain;
    }
    if (!encoding.empty()) answer.headers.emplace_back("Content-Encoding", encoding);
    return answer;
}

}  // namespace quillow::server
