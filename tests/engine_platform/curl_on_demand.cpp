// libcurl is opened by the first call of the HTTP client's entry points, not at start, and the
// options reach it with their own types. A binary of its own: in a shared one another test may
// have made a request first.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {
bool curlLoaded() {
  for (const char* name : {"libcurl.so.4", "libcurl-gnutls.so.4"}) {
    if (void* h = dlopen(name, RTLD_NOW | RTLD_NOLOAD)) {
      dlclose(h);
      return true;
    }
  }
  return false;
}
}  // namespace

TEST(CurlOnDemand, NotLoadedAtStartThenEveryKindOfOptionReachesIt) {
  ASSERT_FALSE(curlLoaded()) << "libcurl was loaded before any request";
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  EXPECT_TRUE(curlLoaded());
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  // One option of each type: long, string, function pointer, curl_off_t. A wrongly read type
  // shows as an error code (or a crash).
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 1000L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; }), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(1) << 33), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"), CURLE_OK);
  long code = -1;
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 0) << "no transfer yet";
  EXPECT_STRNE(curl_easy_strerror(CURLE_COULDNT_CONNECT), "");
  CURLM* m = curl_multi_init();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, 4L), CURLM_OK);
  EXPECT_EQ(curl_multi_add_handle(m, h), CURLM_OK);
  int running = 0;
  EXPECT_EQ(curl_multi_perform(m, &running), CURLM_OK);
  EXPECT_EQ(curl_multi_wakeup(m), CURLM_OK);
  EXPECT_EQ(curl_multi_remove_handle(m, h), CURLM_OK);
  EXPECT_EQ(curl_multi_cleanup(m), CURLM_OK);
  curl_easy_cleanup(h);
  curl_global_cleanup();
}
