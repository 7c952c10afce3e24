/*
 * Checks which text a failed service call shows the user, from the JSON body down to the final
 * sentence. One table feeds bodies to userMessage() to see which field is taken as the message;
 * another feeds a message and a status to localizedServerMessage() and httpError(). The interface
 * language is state of the whole application: the tests of texts compare English first, then
 * install Chinese and compare again, and cleanup() puts English back.
 */
#include "TestHome.h"

#include "app/InterfaceTranslations.h"
#include "service/APIError.h"

#include <QJsonDocument>
#include <QtTest>

using namespace folivo;

// The service's error replies turned into user texts, in English and Chinese.
class TestAPIError : public QObject
{
    Q_OBJECT

    TestHome m_home;

    // Parses a literal into the optional object that userMessage() takes. Text that is not a JSON
    // object gives an empty object and not nullopt, because object() returns an empty one for any
    // other document.
    static std::optional<QJsonObject> body(const char *json)
    {
        if (!json)
            return std::nullopt;
        return QJsonDocument::fromJson(json).object();
    }

private Q_SLOTS:
    // QtTest calls this after each data row, also after a failed one, so the Chinese installed
    // late in one row cannot reach the next, whose first comparisons expect English.
    void cleanup() { InterfaceTranslations::install(*QCoreApplication::instance(), { "en" }); }

    void userMessagePicksCodeBeforeError_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("hasBody");
        QTest::addColumn<QString>("expected");
        // Separate from expected, because a null QString and an empty one compare equal and could
        // not tell a missing message from an empty one.
        QTest::addColumn<bool>("present");
        QTest::newRow("no body") << QByteArray() << false << QString() << false;
        QTest::newRow("code wins")
            << QByteArray(R"({"code":"no_account","error":"x"})") << true << "no_account" << true;
        QTest::newRow("error alone")
            << QByteArray(R"({"error":"book_deleted"})") << true << "book_deleted" << true;
        // Only a JSON string counts as a message: the number 42 is passed over, not turned into
        // text, and error supplies book_deleted.
        QTest::newRow("numeric code falls to error")
            << QByteArray(R"({"code":42,"error":"book_deleted"})") << true << "book_deleted"
            << true;
        QTest::newRow("empty code kept")
            << QByteArray(R"({"code":"","error":"book_deleted"})") << true << "" << true;
        QTest::newRow("neither a string")
            << QByteArray(R"({"code":1,"error":false})") << true << QString() << false;
    }
    void userMessagePicksCodeBeforeError()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, hasBody);
        QFETCH(QString, expected);
        QFETCH(bool, present);
        // hasBody has to decide here: constData() of a default QByteArray points to an empty
        // string, not to null, so body() would return an empty object instead of nullopt.
        const auto message = APIError::userMessage(hasBody ? body(json.constData()) : std::nullopt);
        QCOMPARE(message.has_value(), present);
        if (present)
            QCOMPARE(*message, expected);
    }

    void serverTexts_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("hasMessage");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        // With has set to false, serverTexts() passes no message at all and the status alone picks
        // the text.
        const auto row = [](const char *name, const QString &message, bool has, int status,
                            const char *en, const char *zh) {
            QTest::newRow(name) << message << has << status << QString::fromUtf8(en)
                                << QString::fromUtf8(zh);
        };
        row("chinese message on 500", QString::fromUtf8("验证码错误"), true, 500,
            "The verification code is incorrect.", "验证码错误。");
        row("401 without body", {}, false, 401, "Please sign in to continue.", "请登录后继续。");
        // A 401 without a message gives the sign-in text in the row above, so this text can come
        // only from the code.
        row("code wins over status", "no_account", true, 401,
            "No account was found for this email.", "未找到该邮箱对应的账号。");
        row("book deleted", "book_deleted", true, 409,
            "This file has been deleted. Restore it before continuing.",
            "该文件已被删除，请先恢复再继续。");
        row("empty message falls to status", "", true, 404,
            "The requested item is no longer available.", "请求的内容已不存在。");
        // Recognised as the row's text only in the language it is written in.
        row("text already localised", "Please sign in to continue.", true, 500,
            "Please sign in to continue.", "服务器返回错误（500），请重试。");
        // An unrecognised message is not shown to the user; the text for the status takes over,
        // with the number 500 put into it.
        row("unknown code on 500", "mystery", true, 500,
            "The server returned an error (500). Please try again.",
            "服务器返回错误（500），请重试。");
        // With an ASCII comma this is not the known text, so the status 403 decides. The next row
        // differs in the comma and is recognised.
        row("ascii comma does not match", QString::fromUtf8("验证码尝试次数过多,已作废"), true, 403,
            "This request is not allowed. Please try again later.", "该请求不被允许，请稍后再试。");
        row("full-width comma matches", QString::fromUtf8("验证码尝试次数过多，已作废"), true, 400,
            "Too many attempts. Request a new verification code.",
            "尝试次数过多，请重新获取验证码。");
        // Here the ASCII comma is part of the recognised text, so the punctuation in these
        // literals must stay exactly as written.
        row("busy message with ascii comma",
            QString::fromUtf8("现在提问的人有点多,稍等十几秒再发一次就好"), true, 503,
            "The service is busy. Wait a few seconds and try again.",
            "服务繁忙，请稍等几秒后重试。");
        row("question too long", QString::fromUtf8("提问内容过长，请保持在 4000 字符以内"), true,
            400, "Your question is too long. Keep it within 4,000 characters.",
            "提问内容过长，请保持在 4000 字符以内。");
        row("429", {}, false, 429, "Too many requests. Please try again later.",
            "请求过于频繁，请稍后再试。");
        row("case counts", "Account_Required", true, 403,
            "This request is not allowed. Please try again later.", "该请求不被允许，请稍后再试。");
    }
    void serverTexts()
    {
        QFETCH(QString, message);
        QFETCH(bool, hasMessage);
        QFETCH(int, status);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        const std::optional<QString> given
            = hasMessage ? std::optional<QString>(message) : std::nullopt;

        // The two calls take the same pair in opposite order, and both must end in the same
        // sentence.
        QCOMPARE(APIError::localizedServerMessage(given, status), english);
        QCOMPARE(APIError::httpError(status, given).errorDescription(), english);

        // Must come after the English comparisons, since it switches the language for every later
        // lookup in this row.
        InterfaceTranslations::install(*QCoreApplication::instance(), { "zh-Hans" });
        QCOMPARE(APIError::localizedServerMessage(given, status), chinese);
        // A Chinese interface still recognises the English key and its Chinese text.
        if (hasMessage && message == english)
            QCOMPARE(APIError::localizedServerMessage(QString::fromUtf8("请登录后继续。"), status),
                     QString::fromUtf8("请登录后继续。"));
    }

    void caseTexts()
    {
        // Neither the code 5 nor the word "anything" occurs in the expected texts: details of the
        // underlying error stay out of what the user reads.
        const Error underlying(QStringLiteral("QNetworkReply"), 5, QStringLiteral("anything"));
        QCOMPARE(APIError::networkError(underlying).errorDescription(),
                 QStringLiteral("Network connection failed. Please try again."));
        QCOMPARE(APIError::decodingError(underlying).errorDescription(),
                 QStringLiteral("Could not read the server response. Please try again."));
        QCOMPARE(APIError::invalidURL().errorDescription(), QStringLiteral("Invalid server URL"));

        InterfaceTranslations::install(*QCoreApplication::instance(), { "zh-Hans" });
        QCOMPARE(APIError::networkError(underlying).errorDescription(),
                 QString::fromUtf8("网络连接失败，请重试。"));
        QCOMPARE(APIError::invalidURL().errorDescription(), QString::fromUtf8("服务器地址无效"));
    }
};

// Creates the QCoreApplication that the install() calls dereference, without needing a display.
QTEST_GUILESS_MAIN(TestAPIError)
#include "tst_APIError.moc"
