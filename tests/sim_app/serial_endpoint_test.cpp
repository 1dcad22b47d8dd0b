// UART0's TCP endpoint with a client that does not read: the endpoint never
// blocks the run, and what the client's socket could not take is reported
// apart from what was sent with no client at all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "sim/app/options.h"
#include "sim/app/serial.h"
#include "sim/app/unique_fd.h"

namespace vandrel::sim {
namespace {

TEST(TcpEndpoint, BytesAClientDoesNotReadAreDroppedAndCountedAsItsOwn) {
  SerialSpec farEnd;
  farEnd.kind = SerialSpec::Kind::Tcp;
  Options options;
  ::testing::internal::CaptureStderr();
  auto endpoint = makeSerialEndpoint(farEnd, options);
  const std::string opened = ::testing::internal::GetCapturedStderr();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(opened, m, std::regex("tcp 127\\.0\\.0\\.1:([0-9]+)"))) << opened;

  // A client with the smallest receive window, which never reads.
  UniqueFd client(::socket(AF_INET, SOCK_STREAM, 0));
  const int small = 1;
  ::setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(m[1].str())));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  ::testing::internal::CaptureStderr();
  // The endpoint accepts at its next look; then far more than any socket
  // buffer holds. Each send returns: the run is never held by the client.
  endpoint->take();
  const std::string chunk(64 * 1024, 'x');
  for (int i = 0; i < 256; ++i) endpoint->send(chunk);
  endpoint->finish();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("TCP client connected"), std::string::npos) << said;
  EXPECT_TRUE(std::regex_search(said, std::regex("[1-9][0-9]* byte\\(s\\) from UART0 dropped: the TCP client did not "
                                                 "read them as fast as they came")))
      << said;
  EXPECT_EQ(said.find("no TCP client was connected"), std::string::npos) << said;
}

}  // namespace
}  // namespace vandrel::sim
