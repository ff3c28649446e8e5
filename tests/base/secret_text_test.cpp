/*
 * Checks that secrets are blanked out of echoed text in several encodings, and that a long answer
 * is shortened only after that. Each match becomes three asterisks, and the bytes around it stay
 * as they were.
 */
#include <gtest/gtest.h>

#include "base/secret_text.hpp"
#include "base/text.hpp"

namespace {

TEST(SecretText, RemovesASecretInEveryFormAnEchoCarries) {
  struct Case {
    const char* name;
    std::string secret;
    std::string text;
    std::string expected;
  };
  // In the row encoded twice, the slash first becomes %2F and then %252F, because the percent sign
  // is itself encoded as %25.
  const Case cases[] = {
      {"as sent", "s3cr3t", "token=s3cr3t; again s3cr3t", "token=***; again ***"},
      {"form body, upper hex", "a/b+c d", "client_secret=a%2Fb%2Bc%20d&x=1",
       "client_secret=***&x=1"},
      {"form body, lower hex and + for a blank", "a/b c", "secret=a%2fb+c", "secret=***"},
      {"every byte encoded", "ab", "%61%62!", "***!"},
      {"encoded twice", "a/b", "next=a%252Fb", "next=***"},
      {"JSON escapes", "a/b\"c", R"({"echo":"a\/b\"c"})", R"({"echo":"***"})"},
      {"JSON \\u form", "ab", R"("\u0061\u0062")", R"("***")"},
      {"a percent in the secret", "50%off", "50%off 50%25off", "*** ***"},
      {"no match stays byte for byte", "secret", "sec ret %73ecre", "sec ret %73ecre"},
      {"empty secret is ignored", "", "abc", "abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::without_secrets(c.text, {c.secret}), c.expected) << c.name;

  EXPECT_EQ(base::without_secrets("id=KEY&t=TOK%2B", {"KEY", "TOK+"}), "id=***&t=***")
      << "several secrets at once";
}

TEST(SecretText, AnAnswerIsCutAfterItsSecretsAreRemoved) {
  const std::string secret(20, 'x');
  // The secret straddles the cut: cutting first would leave its first half.
  const std::string body =
      std::string(base::kMaxAnswerTextCodePoints - 10, '.') + secret + std::string(900000, '-');
  // The dots stop ten places before the limit, so ten of the secret's twenty letters fall on each
  // side of it.
  const std::string shown = base::safe_answer_text(body, {secret});
  EXPECT_EQ(shown.find('x'), std::string::npos);
  // The extra code point is the ellipsis that marks the cut.
  EXPECT_EQ(base::utf8_length(shown), base::kMaxAnswerTextCodePoints + 1);
  EXPECT_TRUE(shown.ends_with("…"));

  std::string hangul;
  for (int i = 0; i < 400; ++i) hangul += "가";
  // This letter takes three bytes in UTF-8, so a cut counted in bytes could split it.
  EXPECT_EQ(base::safe_answer_text(hangul, {}),
            base::utf8_prefix(hangul, base::kMaxAnswerTextCodePoints) + "…")
      << "cut between characters, never inside one";
  EXPECT_EQ(base::safe_answer_text("짧은 답", {}), "짧은 답") << "a short answer is left whole";
}

}  // namespace
