<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>APIClient</name>
    <message>
        <source>Invalid server response</source>
        <translation>服务器响应无效</translation>
    </message>
</context>
<context>
    <name>APIError</name>
    <message>
        <source>This email is already used by another account.</source>
        <translation>该邮箱已被其他账号使用。</translation>
    </message>
    <message>
        <source>Please sign in to continue.</source>
        <translation>请登录后继续。</translation>
    </message>
    <message>
        <source>This email already has an account. Please sign in.</source>
        <translation>该邮箱已有账号，请直接登录。</translation>
    </message>
    <message>
        <source>This email does not have an account yet. Please sign up.</source>
        <translation>该邮箱还没有账号，请先注册。</translation>
    </message>
    <message>
        <source>No account was found for this email.</source>
        <translation>未找到该邮箱对应的账号。</translation>
    </message>
    <message>
        <source>This file has been deleted. Restore it before continuing.</source>
        <translation>该文件已被删除，请先恢复再继续。</translation>
    </message>
    <message>
        <source>Could not check this file. Please try again.</source>
        <translation>无法检查该文件，请重试。</translation>
    </message>
    <message>
        <source>Please enter a valid email address.</source>
        <translation>请输入有效的邮箱地址。</translation>
    </message>
    <message>
        <source>This email cannot receive verification codes. Check the address or use another email.</source>
        <translation>该邮箱无法接收验证码，请检查邮箱地址或更换其他邮箱。</translation>
    </message>
    <message>
        <source>Enter your email and verification code.</source>
        <translation>请输入邮箱和验证码。</translation>
    </message>
    <message>
        <source>This verification code has expired. Request a new code.</source>
        <translation>验证码已过期，请重新获取。</translation>
    </message>
    <message>
        <source>Too many attempts. Request a new verification code.</source>
        <translation>尝试次数过多，请重新获取验证码。</translation>
    </message>
    <message>
        <source>The verification code is incorrect.</source>
        <translation>验证码错误。</translation>
    </message>
    <message>
        <source>Your question is too long. Keep it within 4,000 characters.</source>
        <translation>提问内容过长，请保持在 4000 字符以内。</translation>
    </message>
    <message>
        <source>The service is busy. Wait a few seconds and try again.</source>
        <translation>服务繁忙，请稍等几秒后重试。</translation>
    </message>
    <message>
        <source>The request timed out or was cancelled. Please try again.</source>
        <translation>请求超时或已取消，请重试。</translation>
    </message>
    <message>
        <source>Network connection failed. Please try again.</source>
        <translation>网络连接失败，请重试。</translation>
    </message>
    <message>
        <source>Could not read the server response. Please try again.</source>
        <translation>无法读取服务器响应，请重试。</translation>
    </message>
    <message>
        <source>Invalid server URL</source>
        <translation>服务器地址无效</translation>
    </message>
    <message>
        <source>This request is not allowed. Please try again later.</source>
        <translation>该请求不被允许，请稍后再试。</translation>
    </message>
    <message>
        <source>The requested item is no longer available.</source>
        <translation>请求的内容已不存在。</translation>
    </message>
    <message>
        <source>Too many requests. Please try again later.</source>
        <translation>请求过于频繁，请稍后再试。</translation>
    </message>
    <message>
        <source>The server returned an error (%1). Please try again.</source>
        <extracomment>%lld is the HTTP status number.</extracomment>
        <translation>服务器返回错误（%1），请重试。</translation>
    </message>
</context>
<context>
    <name>AppAppearance</name>
    <message>
        <source>Light</source>
        <translation>浅色</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>深色</translation>
    </message>
    <message>
        <source>Follow System</source>
        <translation>跟随系统</translation>
    </message>
</context>
<context>
    <name>AppLanguage</name>
    <message>
        <source>System Default</source>
        <translation>系统默认</translation>
    </message>
</context>
<context>
    <name>AppSkin</name>
    <message>
        <source>New Leaf</source>
        <translation>新叶</translation>
    </message>
    <message>
        <source>Azure</source>
        <translation>蔚蓝</translation>
    </message>
    <message>
        <source>Iris</source>
        <translation>鸢尾</translation>
    </message>
    <message>
        <source>Amber</source>
        <translation>琥珀</translation>
    </message>
    <message>
        <source>Coral</source>
        <translation>珊瑚</translation>
    </message>
</context>
<context>
    <name>BookSyncError</name>
    <message>
        <source>Waiting for source file</source>
        <translation>正在等待源文件</translation>
    </message>
    <message>
        <source>Sync incomplete. Tap to retry.</source>
        <translation>同步未完成，点按重试。</translation>
    </message>
    <message>
        <source>Sync paused</source>
        <translation>同步已暂停</translation>
    </message>
</context>
<context>
    <name>BookTrashStore</name>
    <message>
        <source>Recently Deleted cannot keep “%1” on this version yet.</source>
        <translation>此版本的“最近删除”暂时无法保留《%1》。</translation>
    </message>
</context>
<context>
    <name>Bookmarks</name>
    <message>
        <source>Page %1</source>
        <translation>第 %1 页</translation>
    </message>
</context>
<context>
    <name>DiscussClient</name>
    <message>
        <source>Server returned error code: </source>
        <translation>服务器返回错误代码：</translation>
    </message>
    <message>
        <source>Failed to generate title: </source>
        <translation>生成标题失败：</translation>
    </message>
    <message>
        <source>Invalid server response</source>
        <translation type="unfinished">服务器响应无效</translation>
    </message>
    <message>
        <source>Stream ended before completion</source>
        <translation>回答在完成前中断</translation>
    </message>
</context>
<context>
    <name>DiscussThread</name>
    <message>
        <source>From %1 · %2</source>
        <translation>来自 %1 · %2</translation>
    </message>
    <message>
        <source>From %1</source>
        <translation>来自 %1</translation>
    </message>
</context>
<context>
    <name>EpubReaderBuilder</name>
    <message>
        <source>Chapter %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FolivoSelection</name>
    <message>
        <source>Selected</source>
        <translation>已选择</translation>
    </message>
    <message>
        <source>Not selected</source>
        <translation>未选择</translation>
    </message>
</context>
<context>
    <name>FontDownloader</name>
    <message>
        <source>Invalid font file name</source>
        <translation>字体文件名无效</translation>
    </message>
    <message>
        <source>The font file is too large</source>
        <translation>字体文件过大</translation>
    </message>
    <message>
        <source>The font server answered with status %1</source>
        <translation>字体服务器返回状态 %1</translation>
    </message>
    <message>
        <source>The font file is empty</source>
        <translation>字体文件为空</translation>
    </message>
    <message>
        <source>The font file arrived incomplete</source>
        <translation>字体文件下载不完整</translation>
    </message>
    <message>
        <source>The downloaded file is not a usable font</source>
        <translation>下载的文件不是可用的字体</translation>
    </message>
    <message>
        <source>The font “%1” could not be downloaded: %2</source>
        <extracomment>%1 the font&apos;s name, %2 the reason.</extracomment>
        <translation>字体“%1”无法下载：%2</translation>
    </message>
</context>
<context>
    <name>HybridRetriever</name>
    <message>
        <source>[《%1》, Page %2]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>〔《%1》·%2〕</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Body</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Another %1 files are not digested and did not participate in search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Another %1 digest-ready files were excluded from search due to exceeding the 30-book limit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(Note: The above are library search matches. Please use text references only. Do NOT use folivo:// links or [Page N] link syntax)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LibraryFilter</name>
    <message>
        <source>All</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>Downloaded</source>
        <translation>已下载</translation>
    </message>
    <message>
        <source>Not Downloaded</source>
        <translation>未下载</translation>
    </message>
</context>
<context>
    <name>LocalBookSearch</name>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[Exact Count]
Keyword &quot;%1&quot; appeared %2 times in this file. Page distribution: %3</source>
        <extracomment>The exact-count answer; %1 the keyword, %2 the total, %3 the count per page.</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LocalBookStore</name>
    <message>
        <source>Fetching book info…</source>
        <translation>正在获取书籍信息…</translation>
    </message>
</context>
<context>
    <name>LocalDocxImportError</name>
    <message>
        <source>Cannot open this DOCX. The file might be corrupted. Please try another one.</source>
        <translation>无法打开此 DOCX，文件可能已损坏，请换一个文件试试。</translation>
    </message>
    <message>
        <source>Invalid DOCX structure (word/document.xml not found).</source>
        <translation>DOCX 结构无效（未找到 word/document.xml）。</translation>
    </message>
    <message>
        <source>This DOCX contains no readable body text.</source>
        <translation>此 DOCX 没有可读的正文。</translation>
    </message>
</context>
<context>
    <name>LocalDocxImporter</name>
    <message>
        <source>Chapter 1</source>
        <translation>第一章</translation>
    </message>
</context>
<context>
    <name>LocalEpubImportError</name>
    <message>
        <source>Invalid EPUB format (%1).</source>
        <translation>EPUB 格式无效（%1）。</translation>
    </message>
    <message>
        <source>Cannot open this EPUB. The file might be corrupted. Please try another one.</source>
        <translation>无法打开此 EPUB，文件可能已损坏，请换一个文件。</translation>
    </message>
    <message>
        <source>This EPUB contains resources that are too large to read safely. Please try a smaller edition.</source>
        <translation>此 EPUB 含有过大的资源，无法安全读取，请换一个较小的版本。</translation>
    </message>
    <message>
        <source>This EPUB has no readable chapters.</source>
        <translation>此 EPUB 没有可读的章节。</translation>
    </message>
    <message>
        <source>container.xml not found</source>
        <translation>找不到 container.xml</translation>
    </message>
    <message>
        <source>OPF path resolution failed</source>
        <translation>无法解析 OPF 路径</translation>
    </message>
    <message>
        <source>Cannot read OPF manifest</source>
        <translation>无法读取 OPF 清单</translation>
    </message>
</context>
<context>
    <name>LocalEpubImporter</name>
    <message>
        <source>Unknown</source>
        <translation type="unfinished">未知</translation>
    </message>
    <message>
        <source>The file cannot be read.</source>
        <translation type="unfinished">无法读取该文件。</translation>
    </message>
    <message>
        <source>The book id cannot name a file.</source>
        <translation type="unfinished">书籍编号不能用作文件名。</translation>
    </message>
</context>
<context>
    <name>LocalMobiImportError</name>
    <message>
        <source>MOBI conversion failed (%1).</source>
        <translation>MOBI 转换失败（%1）。</translation>
    </message>
    <message>
        <source>Can&apos;t open this file. It may be damaged; try another.</source>
        <translation>无法打开此文件，可能已损坏，请换一个文件。</translation>
    </message>
    <message>
        <source>This book is DRM protected and can&apos;t be imported.</source>
        <translation>此书受 DRM 保护，无法导入。</translation>
    </message>
    <message>
        <source>Unsupported format (Kindle print replica). Can&apos;t import.</source>
        <translation>不支持的格式（Kindle 印刷版副本），无法导入。</translation>
    </message>
</context>
<context>
    <name>LocalMobiImporter</name>
    <message>
        <source>The file cannot be read.</source>
        <translation type="unfinished">无法读取该文件。</translation>
    </message>
</context>
<context>
    <name>LocalPdfImportError</name>
    <message>
        <source>Cannot open this PDF. The file might be corrupted. Please try another one.</source>
        <translation>无法打开此 PDF，文件可能已损坏，请换一个文件。</translation>
    </message>
    <message>
        <source>This PDF is password-protected and not supported. Please decrypt it before importing.</source>
        <translation>此 PDF 受密码保护，暂不支持，请解密后再导入。</translation>
    </message>
    <message>
        <source>This PDF contains no readable pages.</source>
        <translation>此 PDF 没有可读的页面。</translation>
    </message>
</context>
<context>
    <name>LocalPdfImporter</name>
    <message>
        <source>The file cannot be read.</source>
        <translation type="unfinished">无法读取该文件。</translation>
    </message>
    <message>
        <source>The book id cannot name a file.</source>
        <translation type="unfinished">书籍编号不能用作文件名。</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation type="unfinished">未知</translation>
    </message>
    <message>
        <source>Body</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LocalReadingImporter</name>
    <message>
        <source>Unsupported file format</source>
        <translation>不支持的文件格式</translation>
    </message>
</context>
<context>
    <name>LocalTextImportError</name>
    <message>
        <source>This is an empty file.</source>
        <translation>这是一个空文件。</translation>
    </message>
    <message>
        <source>Failed to recognize file encoding. Please ensure the file is in UTF-8 or GBK format.</source>
        <translation>无法识别文件编码，请确认文件为 UTF-8 或 GBK 格式。</translation>
    </message>
</context>
<context>
    <name>LocalTextImporter</name>
    <message>
        <source>The file cannot be read.</source>
        <translation>无法读取该文件。</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Library</source>
        <translation>书库</translation>
    </message>
</context>
<context>
    <name>MobiEpubWriter</name>
    <message>
        <source>out of memory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the book&apos;s text cannot be rebuilt (libmobi error %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the book holds no text</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ReadingTheme</name>
    <message>
        <source>Ink</source>
        <translation>墨色</translation>
    </message>
    <message>
        <source>Graphite</source>
        <translation>石墨</translation>
    </message>
    <message>
        <source>Plain Paper</source>
        <translation>素纸</translation>
    </message>
    <message>
        <source>Warm Sand</source>
        <translation>暖沙</translation>
    </message>
    <message>
        <source>Night Flight</source>
        <translation>夜航</translation>
    </message>
    <message>
        <source>Vintage Paper</source>
        <translation>旧纸</translation>
    </message>
</context>
<context>
    <name>SelectionPill</name>
    <message>
        <source>Discuss</source>
        <translation>讨论</translation>
    </message>
</context>
<context>
    <name>ServiceTransport</name>
    <message>
        <source>The connection closed before the reply was whole</source>
        <translation>连接在回复完整传回之前已关闭</translation>
    </message>
</context>
<context>
    <name>StatusDot</name>
    <message>
        <source>Answering…</source>
        <translation>正在回答…</translation>
    </message>
</context>
<context>
    <name>TextBookAssembly</name>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Full Text</source>
        <translation>全文</translation>
    </message>
    <message>
        <source>The file cannot be read.</source>
        <translation>无法读取该文件。</translation>
    </message>
    <message>
        <source>The book id cannot name a file.</source>
        <translation>书籍编号不能用作文件名。</translation>
    </message>
</context>
<context>
    <name>TitleCleaner</name>
    <message>
        <source>Untitled Document</source>
        <translation>未命名文档</translation>
    </message>
</context>
<context>
    <name>folivo::FitAwareMacPDFView</name>
    <message>
        <source>PDF pages</source>
        <translation>PDF 页面</translation>
    </message>
</context>
<context>
    <name>folivo::MacPdfView</name>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>PDF password</source>
        <translation>PDF 密码</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Open with this password</source>
        <translation>用此密码打开</translation>
    </message>
    <message>
        <source>This PDF is protected by a password</source>
        <translation>此 PDF 受密码保护</translation>
    </message>
    <message>
        <source>The password is incorrect. Try again.</source>
        <translation>密码不正确，请重试。</translation>
    </message>
    <message>
        <source>Enter its password to read it.</source>
        <translation>输入密码即可阅读。</translation>
    </message>
    <message>
        <source>This PDF cannot be opened</source>
        <translation>无法打开此 PDF</translation>
    </message>
    <message>
        <source>The file is missing, damaged or not a PDF. Try importing it again.</source>
        <translation>文件丢失、已损坏或不是 PDF。请重新导入。</translation>
    </message>
    <message>
        <source>This PDF has no pages</source>
        <translation>此 PDF 没有页面</translation>
    </message>
    <message>
        <source>There is nothing in this file to read.</source>
        <translation>此文件中没有可阅读的内容。</translation>
    </message>
</context>
<context>
    <name>folivo::MacPdfTOCView</name>
    <message>
        <source>Chapters</source>
        <translation>章节</translation>
    </message>
    <message>
        <source>No Table of Contents</source>
        <translation>无目录</translation>
    </message>
</context>
<context>
    <name>folivo::MacPdfTOCRow</name>
    <message>
        <source>%1, page %2</source>
        <translation>%1，第 %2 页</translation>
    </message>
</context>
<context>
    <name>folivo::PdfAllPagesGridCell</name>
    <message>
        <source>Page %1</source>
        <translation>第 %1 页</translation>
    </message>
</context>
<context>
    <name>folivo::PdfAllPagesGrid</name>
    <message>
        <source>All pages</source>
        <translation>全部页面</translation>
    </message>
</context>
<context>
    <name>folivo::PdfAllPagesSheet</name>
    <message>
        <source>All Pages (%1)</source>
        <translation>全部页面 (%1)</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>ShareContent</name>
    <message>
        <source>Discussion</source>
        <translation>讨论</translation>
    </message>
    <message>
        <source>Book</source>
        <translation>书籍</translation>
    </message>
</context>
<context>
    <name>folivo::ShareConversationModel</name>
    <message>
        <source>Share conversation</source>
        <translation>分享对话</translation>
    </message>
    <message>
        <source>Link created</source>
        <translation>链接已创建</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>已分享</translation>
    </message>
    <message>
        <source>Created %1</source>
        <translation>创建于 %1</translation>
    </message>
    <message numerus="yes">
        <source>%n Q&amp;A rounds</source>
        <translation>
            <numerusform>%n 轮问答</numerusform>
        </translation>
    </message>
    <message>
        <source>Anyone with the link can view these questions, answers, and book title. Your name will not be shown. Future messages will not be synced.</source>
        <translation>任何拥有链接的人都可以查看这些问答和书名，不会显示你的名字。之后的消息不会同步。</translation>
    </message>
    <message>
        <source>Link copied to clipboard. Anyone with the link can view it without your name.</source>
        <translation>链接已复制到剪贴板。任何拥有链接的人都可以查看，不会显示你的名字。</translation>
    </message>
    <message>
        <source>Anyone with the link can view these questions, answers, and book title. Your name will not be shown.</source>
        <translation>任何拥有链接的人都可以查看这些问答和书名，不会显示你的名字。</translation>
    </message>
    <message>
        <source>%1 new questions added since. The link still shows the %2 from when it was shared.</source>
        <translation>此后新增了 %1 个问题。链接仍显示分享时的 %2 个。</translation>
    </message>
    <message>
        <source>Copied ✓</source>
        <translation>已复制 ✓</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>复制链接</translation>
    </message>
</context>
<context>
    <name>folivo::ShareConversationView</name>
    <message>
        <source>Share conversation</source>
        <translation>分享对话</translation>
    </message>
    <message>
        <source>Link copied</source>
        <translation>链接已复制</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>正在加载</translation>
    </message>
    <message>
        <source>Create link</source>
        <translation>创建链接</translation>
    </message>
    <message>
        <source>Update to latest</source>
        <translation>更新到最新</translation>
    </message>
    <message>
        <source>Delete link</source>
        <translation>删除链接</translation>
    </message>
    <message>
        <source>Delete shared link?</source>
        <translation>删除分享链接？</translation>
    </message>
    <message>
        <source>This shared link will become inaccessible.</source>
        <translation>此分享链接将无法再访问。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
</TS>
