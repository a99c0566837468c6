// The S3 client against a scripted server, for what a real store cannot be made to send:
// continuation tokens of the bucket list, error documents, bodies that break off, and the
// requests exactly as they went out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"
#include "httptest/server.hpp"
#include "s3/client.hpp"
#include "testsupport/run.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::s3 {
namespace {

// Tests here script the replies of a local HTTP server, run client calls against it, and compare
// results, errors, recorded requests and the files left in a temporary folder. Queued replies are
// taken in order, one per request, tries included, so adding a call or changing the number of
// tries means adjusting the queue; where a reply depends on the request, a handler is set instead.
// Calls that must overlap with the test are spawned with a future and stopped through their watch.
// The constant below signs the fixture's requests and is distinctive text, so that a search of the
// sent headers can find it.
constexpr const char* secret = "scripted-secret-key";

// GoogleTest builds a new fixture for each test, so queued replies, recorded requests and files do
// not carry over from one to the next.
class ClientTest : public ::testing::Test {
 protected:
  // Tries again at once: the waits between tries are not what these tests look at.
  S3Client client(std::string endpoint = {}, std::chrono::milliseconds quiet_limit = S3ClientConfig::default_quiet_limit) {
    // An empty endpoint stands for the fixture's own server. The null connector means direct
    // connections, and the policy allows three tries with waits of up to 1 ms and then 2 ms, so
    // the 5 ms ceiling is not reached.
    auto made = S3Client::create(runtime_.executor(),
                                 S3ClientConfig{{"AKIDTEST", secret},
                                                "eu-west-3",
                                                endpoint.empty() ? server_.url("") : endpoint,
                                                nullptr,
                                                quiet_limit,
                                                RetryPolicy{3, std::chrono::milliseconds(1), std::chrono::milliseconds(5)}});
    EXPECT_TRUE(made);
    return std::move(*made);
  }
  // Takes a client Task and hands back its result, so that a test reads as plain sequential steps.
  testsupport::Runner run{runtime_};
  // The files in the folder, by name.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    // filename() gives a path, which turns into std::string implicitly because that is the native
    // path string type on POSIX.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
    // Directory iteration has no defined order; sorting lets tests compare against a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, the folder first and the runtime last, so a test that
  // spawns work should wait for its end before returning.
  core::Runtime runtime_{2};
  httptest::ScriptedServer server_;
  testsupport::TempDir dir_{"s3-client-test"};
};

httptest::Reply xml(std::uint16_t status, std::string body) {
  httptest::Reply r = httptest::Reply::text(status, std::move(body));
  // Assigns the whole header list instead of appending, so the XML type is the only header set on
  // the reply.
  r.headers = {{"Content-Type", "application/xml"}};
  return r;
}

TEST_F(ClientTest, BucketListFollowsTheContinuationTokenItWasGiven) {
  // The token holds a slash and an equals sign so that the request target below shows whether it
  // was percent-encoded.
  server_.enqueue(xml(200,
                      "<ListAllMyBucketsResult><Buckets><Bucket><Name>a</Name></Bucket></Buckets>"
                      "<ContinuationToken>next/page=1</ContinuationToken></ListAllMyBucketsResult>"));
  // No token in this page: the client must report none, which is how a caller knows the list has
  // ended.
  server_.enqueue(
      xml(200, "<ListAllMyBucketsResult><Buckets><Bucket><Name>b</Name></Bucket></Buckets></ListAllMyBucketsResult>"));
  auto c = client();
  auto first = run(c.list_buckets(std::nullopt));
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_EQ(first->continuation_token, "next/page=1");
  auto second = run(c.list_buckets(first->continuation_token));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->continuation_token, std::nullopt);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/");
  // The slash could stand raw in a query, but Signature Version 4 signs the encoded form: "/"
  // becomes %2F and "=" becomes %3D.
  EXPECT_EQ(requests[1].target, "/?continuation-token=next%2Fpage%3D1");
  // Signed for the region, with the payload hash of an empty body; the secret goes nowhere.
  const std::string auth = requests[1].header("authorization").value_or("");
  // The signing date sits between the access key and the region and changes daily, so the header
  // is checked in two pieces around it.
  EXPECT_TRUE(auth.starts_with("AWS4-HMAC-SHA256 Credential=AKIDTEST/")) << auth;
  EXPECT_NE(auth.find("/eu-west-3/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature="),
            std::string::npos)
      << auth;
  for (const auto& r : requests)
    for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find(secret), std::string::npos) << name;
}

TEST_F(ClientTest, ObjectListingSendsOnlyItsMembers) {
  // The second entry has a size but no key. It must keep its place as an empty optional, not
  // vanish or become an empty string.
  server_.enqueue(xml(200,
                      "<ListBucketResult><Contents><Key>logs/a b</Key></Contents><Contents><Size>1</Size></Contents>"
                      "<NextContinuationToken>tok</NextContinuationToken></ListBucketResult>"));
  // The fields are bucket, prefix, continuation token and max_keys, in that order. The temporary
  // client lives until the whole expression ends, so it outlasts the request.
  auto page = run(client().list_objects_v2({"bucket", "logs/", "t 1", 100}));
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_EQ(page->keys, (std::vector<std::optional<std::string>>{"logs/a b", std::nullopt}));
  EXPECT_EQ(page->next_continuation_token, "tok");
  // The bucket is in the path and the parameters are sorted by name, as the signature's canonical
  // query needs. The space in the token becomes %20, not a plus sign.
  EXPECT_EQ(server_.requests().at(0).target, "/bucket?continuation-token=t%201&list-type=2&max-keys=100&prefix=logs%2F");
}

TEST_F(ClientTest, ErrorDocumentsAndFailuresBeforeAnyReply) {
  server_.enqueue(xml(404,
                      "<Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist</Message>"
                      "<RequestId>r-1</RequestId></Error>"));
  // A gateway's 502 is a passing fault: tried three times in all, then reported.
  for (int i = 0; i < 3; ++i) server_.enqueue(httptest::Reply::text(502, "<html>bad gateway</html>"));
  auto c = client();
  auto missing = run(c.list_objects_v2({"nope", std::nullopt, std::nullopt, 10}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "NoSuchBucket");
  // The service error's text is compared exactly, with the request id taken from the document.
  EXPECT_EQ(
      missing.error().display(),
      R"(Status: 404, Source: ServiceError { code: "NoSuchBucket", message: "The specified bucket does not exist", request_id: "r-1" })");
  // The gateway's HTML is no error document and yields no service code, so the failure is told as
  // a ResponseError with the status, unlike the 404 above.
  auto gateway = run(c.delete_object("b", "k"));
  ASSERT_FALSE(gateway);
  EXPECT_TRUE(gateway.error().display().starts_with("Status: 502, Source: ResponseError")) << gateway.error().display();
  // One request for the 404, which is not tried again, and three for the 502.
  EXPECT_EQ(server_.requests().size(), 4u);

  // Nothing listens on this port, so the connection is refused before any HTTP is spoken and the
  // error has no status.
  const std::uint16_t closed = testsupport::free_port();
  auto unreachable = run(client("http://127.0.0.1:" + std::to_string(closed)).list_buckets(std::nullopt));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().display().starts_with("Status: None, Source: DispatchFailure"))
      << unreachable.error().display();
  // The endpoint is checked per request: making this client still succeeds, and the error comes
  // from the call.
  auto bad = run(client("not a url").list_buckets(std::nullopt));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("Status: None, Source: ConstructionFailure")) << bad.error().display();
}

TEST_F(ClientTest, InlineBodyOnlyBelowTheLimitAndNeverWithoutALength) {
  // One byte below the limit of 524288, the largest body still read inline; the next reply is
  // exactly at the limit and must be left unread.
  httptest::Reply small = httptest::Reply::text(200, std::string(524287, 'x'));
  httptest::Reply large;
  large.generated_bytes = 524288;
  httptest::Reply unsized = httptest::Reply::text(200, "abc");
  // Chunked framing carries no Content-Length, so the client cannot know the size from the head.
  unsized.chunked = true;
  server_.enqueue(small);
  server_.enqueue(large);
  server_.enqueue(unsized);
  // Queued twice: once for the read with a limit and once for the read without.
  server_.enqueue(unsized);
  auto c = client();
  auto a = run(c.get_object("b", "small", 524288));
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_TRUE(a->body);
  EXPECT_EQ(a->body->size(), 524287u);
  auto b = run(c.get_object("b", "large", 524288));
  // Leaving the body unread is a success: the attributes are filled in and only `body` is empty.
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_FALSE(b->body);
  EXPECT_EQ(b->attributes.content_length, 524288);
  // Three bytes would fit easily, but with no stated length there is nothing to compare with the
  // limit, so the body stays unread.
  auto d = run(c.get_object("b", "unsized", 524288));
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_FALSE(d->body);
  EXPECT_EQ(d->attributes.content_length, std::nullopt);
  // Without a limit the body is read even though its length is unknown.
  auto whole = run(c.get_object("b", "unsized", std::nullopt));
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(whole->body, "abc");
}

TEST_F(ClientTest, DownloadReplacesTheFileOnlyWhenTheWholeBodyArrived) {
  // Longer than its replacement on purpose: writing over it in place without truncating would
  // leave its tail behind "new".
  const auto target = dir_.write("saved.bin", "the old content, longer than the new one");
  httptest::Reply cut = httptest::Reply::text(200, std::string(200000, 'y'));
  // This reply is given no entity tag, unlike those of the resume test further down. The broken
  // download must use up this one reply only, since another request would take the "new" meant for
  // the third download.
  cut.close_mid_body = true;
  server_.enqueue(xml(404, "<Error><Code>NoSuchKey</Code><Message>no</Message></Error>"));
  server_.enqueue(cut);
  server_.enqueue(httptest::Reply::text(200, "new"));
  auto c = client();

  auto missing = run(c.download_object("b", "k", target));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "NoSuchKey");
  EXPECT_EQ(testsupport::read_file(target), "the old content, longer than the new one");

  auto broken = run(c.download_object("b", "k", target));
  ASSERT_FALSE(broken);
  // The head had arrived with status 200, so the break counts as a Stream error and not as a
  // refusal by the service.
  EXPECT_EQ(broken.error().kind(), S3ErrorKind::Stream) << broken.error().display();
  EXPECT_EQ(testsupport::read_file(target), "the old content, longer than the new one");
  EXPECT_EQ(files(), std::vector<std::string>{"saved.bin"});  // no part file left behind

  auto done = run(c.download_object("b", "k", target));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(testsupport::read_file(target), "new");
  EXPECT_EQ(files(), std::vector<std::string>{"saved.bin"});
}

// Bytes from the start of the file at `path` that are on the disk (written, not waiting in
// memory for the system to place them), or nothing where the file system cannot say.
std::optional<std::uint64_t> on_disk_prefix(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Room for 256 extents in one query. A file in more pieces than that is reported shorter than it
  // is, never longer.
  constexpr std::uint32_t most = 256;
  // Elements of 64 bits give the buffer the alignment the kernel structure needs, and the vector
  // zeroes it. The extents follow the header directly: (32 + 256 * 56) / 8 + 1 = 1797 elements,
  // the last one covering any remainder of the division.
  std::vector<std::uint64_t> space((sizeof(fiemap) + most * sizeof(fiemap_extent)) / sizeof(std::uint64_t) + 1);
  auto* map = reinterpret_cast<fiemap*>(space.data());
  // The start offset stays zero, so the range is the whole file. The flags stay zero too: asking
  // for a sync here would itself push the data to the disk and make the measurement meaningless.
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = most;
  const int rc = ::ioctl(fd, FS_IOC_FIEMAP, map);
  ::close(fd);
  // File systems without extent maps refuse the call; that is "cannot say", which callers must
  // tell apart from a prefix of 0 bytes.
  if (rc != 0) return std::nullopt;
  std::uint64_t end = 0;
  for (std::uint32_t k = 0; k < map->fm_mapped_extents; ++k) {
    const auto& e = map->fm_extents[k];
    // Stops at the first hole or the first extent whose data is not in place. With 0 to 4 MiB
    // written and 4 to 8 MiB still delayed, the result is 4 MiB, even if later extents are
    // written.
    if (e.fe_logical != end || (e.fe_flags & (FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_UNWRITTEN))) break;
    end = e.fe_logical + e.fe_length;
  }
  return end;
}

// A large download waited whole in memory for the sync that ends it, which then took as long
// as the download again: its file now reaches the disk while it arrives.
TEST_F(ClientTest, ADownloadReachesTheDiskWhileItArrives) {
  // Twelve pieces of 4 MiB make 48 MiB, and 44 MiB have been handed over when the last piece is
  // held back.
  constexpr std::size_t piece = 4u << 20, pieces = 12;
  httptest::Reply reply;
  for (std::size_t k = 0; k < pieces; ++k) reply.pieces.push_back(std::string(piece, static_cast<char>('a' + k)));
  std::optional<std::uint64_t> reached;
  bool measurable = true;
  // The hook delays the final piece, so the download cannot finish, nor do its closing sync, while
  // the disk is measured. It captures locals by reference, which stay alive because the test waits
  // for the download below.
  reply.before_piece = [&](std::size_t index) {
    if (index != pieces - 1) return;
    // All but the last piece were sent: wait until the part file's first half is on the disk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // After 10 s the last piece is sent anyway, so a failure shows in the expectations below and
    // not as a hang. The wait must also stay below the client's 60 s quiet limit, or the download
    // would time out.
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        // Bytes arrive in the part file beside the target; `large.bin` itself appears only at the
        // end.
        if (!entry.path().filename().string().ends_with(".part")) continue;
        auto prefix = on_disk_prefix(entry.path());
        // Returning at once lets the download finish, so its result is still checked before the
        // test is skipped.
        if (!prefix) {
          measurable = false;
          return;
        }
        reached = *prefix;
      }
      // Half of the object, 24 MiB, is asked for and not the whole 44 MiB sent, since the newest
      // bytes may still be on their way to the disk.
      if (reached && *reached >= piece * pieces / 2) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  server_.enqueue(std::move(reply));
  auto c = client();
  const auto target = dir_ / "large.bin";
  auto done = run(c.download_object("b", "k", target));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(std::filesystem::file_size(target), piece * pieces);
  // Placed after the checks of the download itself, which hold on any file system.
  if (!measurable) GTEST_SKIP() << "this file system does not tell where a file's bytes are";
  ASSERT_TRUE(reached) << "no part file while the download ran";
  EXPECT_GE(*reached, piece * pieces / 2) << "bytes on the disk before the download's end";
}

TEST_F(ClientTest, DownloadToAPlaceNoFileCanBe) {
  // A handler answers however many requests come, as their number does not matter here.
  server_.set_handler([](const httptest::ReceivedRequest&) { return httptest::Reply::text(200, "body"); });
  auto c = client();
  auto no_folder = run(c.download_object("b", "k", dir_ / "missing" / "f"));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind(), S3ErrorKind::File);
  EXPECT_EQ(no_folder.error().cause(), "No such file or directory (os error 2)");
  // The target is an existing folder, which a file cannot replace.
  auto folder = run(c.download_object("b", "k", dir_.path()));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().cause(), "Is a directory (os error 21)");
  // Neither a part file nor a newly made `missing` folder may be left inside.
  EXPECT_TRUE(files().empty());
}

TEST_F(ClientTest, UploadCarriesItsTypeMetadataAndPayloadHash) {
  server_.set_handler([](const httptest::ReceivedRequest&) { return httptest::Reply::text(200, ""); });
  auto c = client();
  // Bytes in memory can be hashed before sending, so this request carries the real payload hash.
  auto put = run(c.put_object({"b", "dir/k.txt", std::string("hello"), "text/plain", {{"owner", "ada"}}}));
  ASSERT_TRUE(put) << put.error().display();
  const auto file = dir_.write("up.bin", std::string(100000, 'z'));
  // The same call with a file, which is streamed, and with neither type nor metadata.
  auto streamed = run(c.put_object({"b", "big", UploadFile{file}, std::nullopt, {}}));
  ASSERT_TRUE(streamed) << streamed.error().display();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/b/dir/k.txt");
  EXPECT_EQ(requests[0].body, "hello");
  EXPECT_EQ(requests[0].header("content-type"), "text/plain");
  EXPECT_EQ(requests[0].header("x-amz-meta-owner"), "ada");
  EXPECT_EQ(requests[0].header("x-amz-content-sha256"), sha256_hex("hello"));
  // Signed header names are listed in alphabetical order. Finding the type and the metadata field
  // among them shows that both are covered by the signature.
  EXPECT_NE(requests[0].header("authorization")->find("content-type;host;x-amz-content-sha256;x-amz-date;x-amz-meta-owner"),
            std::string::npos);
  EXPECT_EQ(requests[1].body.size(), 100000u);
  // A streamed file is not hashed beforehand; this marker tells the service that the signature
  // does not cover the body.
  EXPECT_EQ(requests[1].header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_FALSE(requests[1].header("x-amz-meta-owner"));
}

}  // namespace
}  // namespace tessalune::s3

namespace tessalune::s3 {
namespace {

using tessalune::testsupport::eventually;

// A server that accepts and then says nothing, or stops in the middle of a body, used to hold
// the read (and a download's part file) for as long as it kept the connection open.
TEST_F(ClientTest, ASilentServerFailsTheReadAfterTheQuietLimit) {
  httptest::Reply silent = httptest::Reply::text(200, "late");
  // One reply delays its head and the next stalls within its body, each for 30 s against a limit
  // of 300 ms, so both places where silence can occur are covered.
  silent.delay_before_head = std::chrono::seconds(30);
  httptest::Reply stalled = httptest::Reply::text(200, std::string(200000, 'y'));
  stalled.delay_mid_body = std::chrono::seconds(30);
  server_.enqueue(silent);
  server_.enqueue(stalled);
  auto c = client({}, std::chrono::milliseconds(300));
  const auto began = std::chrono::steady_clock::now();
  auto content = run(c.get_object("b", "k", std::nullopt));
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().display(), R"(Status: None, Source: TimeoutError { cause: "the server sent nothing for 300 ms" })");

  const auto target = dir_.write("saved.bin", "old");
  auto saved = run(c.download_object("b", "k", target));
  ASSERT_FALSE(saved);
  // The head had arrived this time, so the same cause comes as a Stream error, where the read
  // above had no status and a TimeoutError.
  EXPECT_EQ(saved.error().kind(), S3ErrorKind::Stream);
  EXPECT_EQ(saved.error().cause(), "the server sent nothing for 300 ms");
  // Both calls together stay under 10 s, less than a single 30 s delay, so neither can have waited
  // the server out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(testsupport::read_file(target), "old");
  EXPECT_EQ(files(), std::vector<std::string>{"saved.bin"});
  EXPECT_TRUE(server_.wait_for_idle(std::chrono::seconds(5))) << "the connections were closed";
  // A limit of a second or more is told in seconds, a shorter one in milliseconds as above.
  EXPECT_EQ(quiet_text(std::chrono::seconds(60)), "the server sent nothing for 60 s");
}

// An endless download (its part file growing) went on after its window had closed: stopping its
// watch ends it, closes the connection and removes the part file.
TEST_F(ClientTest, AStoppedWatchEndsAnEndlessDownloadAndRemovesItsPartFile) {
  httptest::Reply endless;
  // 3000 pieces with 10 ms between them last about 30 s, far longer than the 5 s allowed for
  // stopping.
  endless.pieces.assign(3000, std::string(4096, 'z'));
  endless.piece_pause = std::chrono::milliseconds(10);
  server_.enqueue(endless);
  auto c = client();
  auto watch = std::make_shared<core::TransferWatch>();
  const auto target = dir_ / "endless.bin";
  // Spawned with a future and not passed to `run`, because the test must act while the download is
  // under way.
  auto download = boost::asio::co_spawn(runtime_.executor(), c.download_object("b", "k", target, watch), boost::asio::use_future);
  // Waits for about ten pieces of 4096 bytes and for the part file, so that the stop meets a
  // transfer in mid-body with something to clean up.
  ASSERT_TRUE(eventually([&] { return watch->received() > 40000 && files().size() == 1; })) << watch->received();
  EXPECT_EQ(watch->total(), std::nullopt) << "a chunked body announces no length";
  watch->stop();
  ASSERT_EQ(download.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto saved = download.get();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), S3ErrorKind::Cancelled);
  EXPECT_EQ(saved.error().cause(), cancelled_text);
  EXPECT_TRUE(files().empty()) << "the part file is gone";
  EXPECT_TRUE(server_.wait_for_idle(std::chrono::seconds(5)));

  // The watch counts a sized body whole, and a stopped watch sends nothing more.
  server_.enqueue(httptest::Reply::text(200, std::string(70000, 'a')));
  // A new watch is needed: once stopped, a watch stays stopped, as the refused call below shows.
  auto sized = std::make_shared<core::TransferWatch>();
  ASSERT_TRUE(run(c.download_object("b", "k", target, sized)));
  EXPECT_EQ(sized->received(), 70000u);
  EXPECT_EQ(sized->total(), 70000u);
  auto refused = run(c.download_object("b", "k", target, watch));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), S3ErrorKind::Cancelled);
  // The endless and the sized download made one request each; the refused one sent none.
  EXPECT_EQ(server_.requests().size(), 2u);
}

// One 503 SlowDown or a connection reset failed a listing, a download or an upload: passing
// faults are tried again, a bounded number of times, and refusals never.
TEST_F(ClientTest, PassingFaultsAreTriedAgainAndRefusalsAreNot) {
  const auto listing = xml(200, "<ListBucketResult><Contents><Key>k</Key></Contents></ListBucketResult>");
  const auto slow_down = xml(503, "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message></Error>");
  const auto internal = xml(500, "<Error><Code>InternalError</Code><Message>try again</Message></Error>");
  // The code decides here, not the status: a 400 is otherwise a refusal.
  const auto throttled = xml(400, "<Error><Code>Throttling</Code><Message>slow</Message></Error>");
  const auto denied = xml(403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>");
  httptest::Reply dropped;
  dropped.drop_connection = true;
  struct Case {
    const char* what;
    std::vector<httptest::Reply> replies;
    std::size_t requests;
    std::string outcome;  // "ok" or the error's code
  };
  // Where a failure is expected, a good page is still queued behind it. A client that tried once
  // too often would receive it and report "ok", and the request count would differ too.
  const std::vector<Case> cases = {
      {"503 SlowDown, then the page", {slow_down, listing}, 2, "ok"},
      {"500, a dropped connection, then the page", {internal, dropped, listing}, 3, "ok"},
      {"a throttling code under another status", {throttled, listing}, 2, "ok"},
      {"SlowDown three times: the bound", {slow_down, slow_down, slow_down, listing}, 3, "SlowDown"},
      {"a refusal is not tried again", {denied, listing}, 1, "AccessDenied"},
  };
  auto c = client();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // A server per case keeps replies that were not used from reaching the next one.
    httptest::ScriptedServer server;
    for (const auto& reply : test.replies) server.enqueue(reply);
    auto page = run(client(server.url("")).list_objects_v2({"b", std::nullopt, std::nullopt, 10}));
    EXPECT_EQ(page ? "ok" : page.error().code(), test.outcome) << (page ? "" : page.error().display());
    EXPECT_EQ(server.requests().size(), test.requests);
  }

  // An upload and a delete are sent again whole after a reset or a SlowDown.
  const auto file = dir_.write("up.bin", std::string(300000, 'u'));
  // Three replies for the upload's three tries, then two more for the delete, five requests in
  // all.
  server_.enqueue(dropped);
  server_.enqueue(slow_down);
  server_.enqueue(httptest::Reply::text(200, ""));
  ASSERT_TRUE(run(c.put_object({"b", "big", UploadFile{file}, std::nullopt, {}})));
  server_.enqueue(slow_down);
  server_.enqueue(httptest::Reply::text(204, ""));
  ASSERT_TRUE(run(c.delete_object("b", "big")));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);
  // Each try must carry the full length, so the file is read from its start and not from where the
  // previous try ended.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(requests[i].body.size(), 300000u) << i;
  EXPECT_EQ(requests[4].method, "DELETE");
}

// A download of gigabytes failed when its connection broke: it goes on where it broke, from
// the same object only, and a changed object is never spliced onto the old one's beginning.
TEST_F(ClientTest, ABrokenReadGoesOnWhereItBrokeFromTheSameObjectOnly) {
  std::string content(300000, ' ');
  // A repeating alphabet makes a misplaced join visible: a shift by anything but a multiple of 26
  // changes the letters after it, and a lost or doubled stretch changes the length.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  // The handlers hold shared copies of the tag and the mutex, so both stay valid for as long as a
  // handler exists, and the test can use them for its second handler.
  auto etag = std::make_shared<std::string>("\"v1\"");
  auto mutex = std::make_shared<std::mutex>();
  server_.set_handler([content, etag, mutex](const httptest::ReceivedRequest& request) {
    std::lock_guard lock(*mutex);
    const auto range = request.header("range");
    // No Range means a first request: it gets the tag and a body that is cut off.
    if (!range) {
      httptest::Reply cut = httptest::Reply::text(200, content);
      cut.headers = {{"ETag", *etag}};
      cut.close_mid_body = true;
      return cut;
    }
    // The rest is handed out only for the tag sent with the beginning; a missing If-Match fails
    // here as well.
    if (request.header("if-match") != *etag)
      return xml(412,
                 "<Error><Code>PreconditionFailed</Code><Message>At least one of the pre-conditions you specified did not "
                 "hold</Message></Error>");
    // Skips the six characters of "bytes=" and stops at the dash, so "bytes=150000-" gives 150000.
    const std::size_t from = std::stoul(range->substr(6));
    httptest::Reply rest = httptest::Reply::text(206, content.substr(from));
    // The last position is inclusive: resuming at 150000 gives "bytes 150000-299999/300000".
    rest.headers = {{"ETag", *etag}, {"Content-Range", fmt::format("bytes {}-{}/{}", from, content.size() - 1, content.size())}};
    return rest;
  });
  auto c = client();
  const auto target = dir_ / "saved.bin";
  auto watch = std::make_shared<core::TransferWatch>();
  auto saved = run(c.download_object("b", "k", target, watch));
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(testsupport::read_file(target), content);
  EXPECT_EQ(watch->total(), content.size()) << "the whole object's length, not the rest's";
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto range = requests[1].header("range").value_or("");
  ASSERT_TRUE(range.starts_with("bytes=") && range.ends_with("-")) << range;
  EXPECT_GT(std::stoul(range.substr(6)), 0u) << "what had come is not asked for again";
  EXPECT_EQ(requests[1].header("if-match"), "\"v1\"");
  // The names are sorted, so the two stand side by side between host and the x-amz- fields.
  EXPECT_NE(requests[1].header("authorization")->find("if-match;range;"), std::string::npos) << "both are signed";

  // A whole-body read resumes the same way.
  auto whole = run(c.get_object("b", "k", std::nullopt));
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(whole->body, content);
  // The length comes from the object's first reply and must not shrink to that of the resumed
  // piece.
  EXPECT_EQ(whole->attributes.content_length, static_cast<std::int64_t>(content.size()));

  // The object changes between the break and the rest: the download fails and leaves no file.
  const auto kept = dir_.write("kept.bin", "old");
  server_.set_handler([content, etag, mutex](const httptest::ReceivedRequest& request) {
    std::lock_guard lock(*mutex);
    httptest::Reply reply = httptest::Reply::text(200, content);
    // Any attempt to resume is refused, as a service does when the tag no longer matches.
    if (request.header("range")) return xml(412, "<Error><Code>PreconditionFailed</Code><Message>no</Message></Error>");
    // The reply takes the old tag before it is changed below, so the client goes on with a tag
    // that is already out of date.
    reply.headers = {{"ETag", *etag}};
    reply.close_mid_body = true;
    *etag = "\"v2\"";
    return reply;
  });
  auto changed = run(c.download_object("b", "k", kept));
  ASSERT_FALSE(changed);
  // The 412 is not passed on as a service error: the caller sees a broken read whose cause names
  // the change.
  EXPECT_EQ(changed.error().kind(), S3ErrorKind::Stream);
  EXPECT_EQ(changed.error().cause(), object_changed_text);
  EXPECT_EQ(testsupport::read_file(kept), "old");
  EXPECT_EQ(files(), (std::vector<std::string>{"kept.bin", "saved.bin"}));
}

// A listener that accepts and never reads: an upload to it fills the socket buffers and waits.
class Deaf {
 public:
  // The port is left at zero, so the system picks a free one, which is read back afterwards. No
  // accept call is needed: the kernel completes connections waiting in the backlog, and a client
  // can send until the buffers are full.
  Deaf() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A small receive buffer, set before listening so that connections inherit it, limits how much
    // an upload can send.
    int small = 64 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Deaf() { ::close(fd_); }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Stopping an upload did nothing: the watch counts what is sent, of the body's length, and
// stopping it ends the transfer, saying that the whole request had not gone out.
TEST_F(ClientTest, AStoppedWatchEndsAnUploadPartWay) {
  Deaf deaf;
  // 32 MiB is meant to be far more than the socket buffers take in, so the upload cannot finish
  // sending.
  const auto file = dir_.write("big.bin", std::string(32u << 20, 'b'));
  auto c = client(deaf.url());
  auto watch = std::make_shared<core::TransferWatch>();
  auto upload = boost::asio::co_spawn(runtime_.executor(), c.put_object({"b", "big", UploadFile{file}, std::nullopt, {}}, watch),
                                      boost::asio::use_future);
  // Stops only after some bytes have left, so the transfer is ended part way and not before its
  // start.
  ASSERT_TRUE(eventually([&] { return watch->received() > 0; }));
  EXPECT_EQ(watch->total(), 32u << 20);
  watch->stop();
  // Five seconds is well below the 60 s quiet limit, so an end within it comes from the watch.
  ASSERT_EQ(upload.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto put = upload.get();
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().kind(), S3ErrorKind::Cancelled);
  // This is the plain cause. The other text, for a request that had gone out whole, would warn
  // that the service may have stored the object.
  EXPECT_EQ(put.error().cause(), cancelled_text);
  EXPECT_LT(watch->received(), 32u << 20);
}

// A whole-body read kept every byte of an object however large: it stops at the cap given.
TEST_F(ClientTest, AWholeBodyReadStopsAtItsCap) {
  httptest::Reply large;
  // 3 MiB against a cap of 1 MiB, so the read has to end early with the text given by the caller.
  large.generated_bytes = 3u << 20;
  server_.enqueue(large);
  server_.enqueue(httptest::Reply::text(200, "small"));
  auto c = client();
  auto capped = run(c.get_object("b", "k", std::nullopt, nullptr, 1u << 20, "too large for the answer"));
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind(), S3ErrorKind::Response);
  EXPECT_EQ(capped.error().cause(), "too large for the answer");
  // The cap is inclusive: five bytes pass a cap of 5, whereas a body exactly as long as an inline
  // limit is left unread.
  auto fits = run(c.get_object("b", "k", std::nullopt, nullptr, 5, "too large"));
  ASSERT_TRUE(fits) << fits.error().display();
  EXPECT_EQ(fits->body, "small");
}

}  // namespace
}  // namespace tessalune::s3
