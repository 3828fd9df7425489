/*
 * Checks that AttachKeyExpression takes KEY only as a clause of the ATTACH statement itself, not
 * inside strings, quoted or bracketed names, or comments, and returns the expression's text
 * trimmed: empty without a clause, no value for other statements.
 */
#include "sqlcrip/attach_key.h"

#include <gtest/gtest.h>

namespace sqlcrip {
namespace {

TEST(AttachKey, TheKeyClauseIsFoundAtTheTopLevelOnly) {
  struct Case {
    const char* sql;
    const char* expression;  // null: not an ATTACH statement
  };
  for (const Case c : {
           Case{"ATTACH 'f.db' AS a KEY 'k'", "'k'"},
           Case{"  attach database 'f.db' as a key x'6b' ; SELECT 1", "x'6b'"},
           Case{"ATTACH 'f.db' AS a", ""},
           Case{"ATTACH 'f.db' AS key", ""},                        // a schema named key
           Case{"ATTACH 'f.db' AS key KEY key", "key"},             // and a bare name as the key
           Case{"ATTACH 'key.db' AS \"key\" KEY 'it''s' -- note", "'it''s'"},
           Case{"ATTACH ('a' || 'KEY') AS [key] KEY upper('k') /* c */", "upper('k')"},
           Case{"ATTACH /* KEY 'no' */ 'f' AS a KEY\n  ?1", "?1"},
           Case{"SELECT 'ATTACH f AS a KEY k'", nullptr},
           Case{"DETACH a", nullptr},
       }) {
    const auto found = AttachKeyExpression(c.sql);
    if (c.expression == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.sql;
    } else {
      ASSERT_TRUE(found.has_value()) << c.sql;
      EXPECT_EQ(*found, c.expression) << c.sql;
    }
  }
}

}  // namespace
}  // namespace sqlcrip
