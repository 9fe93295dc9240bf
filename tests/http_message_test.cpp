#include "routes/http_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zybra::routes {
namespace {

// A chunk's size line is judged by its length alone, whether it arrives whole or a byte at a
// time (as a printer's answer may be split anywhere), also at the edge of its bound.
TEST(ChunkDecoder, ASizeLineIsJudgedTheSameWholeOrInPieces) {
    struct Case {
        std::size_t lineLength;  // the size line without its CR LF: "1;xxx…"
        ChunkDecoder::State state;
    };
    const Case cases[] = {
        {1024, ChunkDecoder::State::kDone},
        {1025, ChunkDecoder::State::kMalformed},
        {1100, ChunkDecoder::State::kMalformed},
    };
    for (const Case& c : cases) {
        const std::string body = "1;" + std::string(c.lineLength - 2, 'x') + "\r\nA\r\n0\r\n\r\n";
        ChunkDecoder whole;
        std::string decoded;
        std::size_t used = 0;
        EXPECT_EQ(whole.Take(body, decoded, used), c.state) << c.lineLength << " in one piece";
        ChunkDecoder pieces;
        ChunkDecoder::State state = ChunkDecoder::State::kMore;
        for (std::size_t at = 0; at < body.size() && state == ChunkDecoder::State::kMore; ++at) {
            state = pieces.Take(body.substr(at, 1), decoded, used);
        }
        EXPECT_EQ(state, c.state) << c.lineLength << " a byte at a time";
    }
}

}  // namespace
}  // namespace zybra::routes
