#include "core/alert.h"

#include <gtest/gtest.h>

namespace pelora::core {
namespace {

TEST(AlertTest, CallerNumberOfTheDisplay) {
    EXPECT_EQ(CallerNumberOf(QStringLiteral("\"Ann\"<555>")), "555");
    EXPECT_EQ(CallerNumberOf(QStringLiteral("555>")), "555");
    EXPECT_EQ(CallerNumberOf(QStringLiteral("<>")), "");
    EXPECT_EQ(CallerNumberOf(QString()), "");
}

}  // namespace
}  // namespace pelora::core
