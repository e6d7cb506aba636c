// Errors carry a kind beside their texts, so callers sort failures without reading words.

#include <gtest/gtest.h>

#include <string>

#include "support/error.hpp"

namespace {

using support::Error;
using support::ErrorKind;
using support::Result;
using support::Status;

// Each kind is wrapped in two layers of context. The kind must come out unchanged, while chain()
// joins the texts outermost first with ": ".
TEST(ErrorKind, OutlivesEveryContextAddedAroundIt) {
  for (const ErrorKind kind :
       {ErrorKind::Other, ErrorKind::TimedOut, ErrorKind::Stalled, ErrorKind::Cancelled,
        ErrorKind::HttpStatus, ErrorKind::Io, ErrorKind::TooLarge}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const Error inner(kind, "inner");
    const Error outer = inner.context("middle").context("outer");
    EXPECT_EQ(outer.kind(), kind);
    EXPECT_EQ(outer.chain(), "outer: middle: inner");

    // The same must hold when the error sits inside a Result or a Status and context is added to
    // the moved value.
    Result<int> result = Error(kind, "inner");
    result = std::move(result).context("outer");
    EXPECT_EQ(result.error().kind(), kind);
    Status status = Error(kind, "inner");
    status = std::move(status).context("outer");
    EXPECT_EQ(status.error().kind(), kind);
  }
}

TEST(ErrorKind, IsOtherUnlessGivenAndPartOfEquality) {
  EXPECT_EQ(Error("plain").kind(), ErrorKind::Other);
  // An errno-built error takes the Io kind.
  EXPECT_EQ(Error::from_errno(2).kind(), ErrorKind::Io);
  // Equal words with different kinds compare unequal, so the kind takes part in equality.
  EXPECT_NE(Error(ErrorKind::TimedOut, "same words"), Error("same words"));
  EXPECT_EQ(Error(ErrorKind::TimedOut, "same words"), Error(ErrorKind::TimedOut, "same words"));
}

}  // namespace
