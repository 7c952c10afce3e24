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
    <name>BookActionMenu</name>
    <message>
        <source>Favorites</source>
        <translation>收藏</translation>
    </message>
    <message>
        <source>No favorite folders</source>
        <translation>没有收藏夹</translation>
    </message>
    <message>
        <source>New Favorites Folder</source>
        <translation>新建收藏夹</translation>
    </message>
    <message>
        <source>Log in to sync across devices</source>
        <translation>登录以在多台设备间同步</translation>
    </message>
    <message>
        <source>Digesting… (%1%)</source>
        <translation>正在通读…（%1%）</translation>
    </message>
    <message>
        <source>Start Digest</source>
        <translation>开始通读</translation>
    </message>
    <message>
        <source>Stop Digest</source>
        <translation>停止通读</translation>
    </message>
    <message>
        <source>Digest Again</source>
        <translation>重新通读</translation>
    </message>
    <message>
        <source>Remove from %1</source>
        <translation>从%1中移除</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>重命名</translation>
    </message>
    <message>
        <source>Export Backup</source>
        <translation>导出备份</translation>
    </message>
    <message>
        <source>Show Info</source>
        <translation>显示信息</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Removed from %1</source>
        <translation>已从%1中移除</translation>
    </message>
    <message>
        <source>Added to %1</source>
        <translation>已添加到%1</translation>
    </message>
</context>
<context>
    <name>BookBundleManager</name>
    <message>
        <source>Cannot load file content</source>
        <translation>无法载入文件内容</translation>
    </message>
    <message>
        <source>Untitled Document</source>
        <translation>未命名文档</translation>
    </message>
    <message>
        <source> The previous file is kept at %1.</source>
        <translation> 之前的文件保留在 %1。</translation>
    </message>
    <message>
        <source>Failed to retrieve AI index</source>
        <translation>无法获取 AI 索引</translation>
    </message>
    <message>
        <source>content.json missing in offline package</source>
        <translation>离线包中缺少 content.json</translation>
    </message>
    <message>
        <source>Book identity mismatch: expected %1, found %2</source>
        <translation>书籍标识不符：应为 %1，实为 %2</translation>
    </message>
    <message>
        <source>Cloud processing returned an incomplete digest. Please try again.</source>
        <translation>云端处理返回的通读结果不完整，请重试。</translation>
    </message>
</context>
<context>
    <name>BookCoverPick</name>
    <message>
        <source>The file is not an image that can be read.</source>
        <translation>该文件不是可读取的图片。</translation>
    </message>
    <message>
        <source>The image is too large (at most %1 × %1 pixels).</source>
        <translation>图片过大（最大 %1 × %1 像素）。</translation>
    </message>
    <message>
        <source>The image could not be read.</source>
        <translation>无法读取该图片。</translation>
    </message>
    <message>
        <source>The image could not be converted.</source>
        <translation>无法转换该图片。</translation>
    </message>
</context>
<context>
    <name>BookInfoDialog</name>
    <message>
        <source>Change</source>
        <translation>更改</translation>
    </message>
    <message>
        <source>Cover</source>
        <translation>封面</translation>
    </message>
</context>
<context>
    <name>BookInfoGroup</name>
    <message>
        <source>About the Book</source>
        <translation>关于本书</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>格式</translation>
    </message>
    <message>
        <source>File Name</source>
        <translation>文件名</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Pages</source>
        <translation>页数</translation>
    </message>
    <message>
        <source>Page Size</source>
        <translation>页面尺寸</translation>
    </message>
    <message>
        <source>Characters</source>
        <translation>字数</translation>
    </message>
    <message>
        <source>Chapter Count</source>
        <translation>章节数</translation>
    </message>
    <message>
        <source>Reading Activity</source>
        <translation>阅读情况</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>进度</translation>
    </message>
    <message>
        <source>Last Read</source>
        <translation>上次阅读</translation>
    </message>
    <message>
        <source>Bookmark Count</source>
        <translation>书签数</translation>
    </message>
    <message>
        <source>Dates and Digest</source>
        <translation>日期与通读</translation>
    </message>
    <message>
        <source>Imported</source>
        <translation>导入时间</translation>
    </message>
    <message>
        <source>Digest Status</source>
        <translation>通读状态</translation>
    </message>
    <message>
        <source>Digest Completed</source>
        <translation>通读完成时间</translation>
    </message>
</context>
<context>
    <name>BookInfoSheet</name>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>BookPlaceholderItem</name>
    <message>
        <source>Import failed</source>
        <translation>导入失败</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Importing file, please wait…</source>
        <translation>正在导入文件，请稍候…</translation>
    </message>
</context>
<context>
    <name>BookReadingProgressBar</name>
    <message>
        <source>Unread</source>
        <translation>未读</translation>
    </message>
</context>
<context>
    <name>BookSelectionAction</name>
    <message>
        <source>Mark as Read</source>
        <translation>标为已读</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
</context>
<context>
    <name>BookStatusLine</name>
    <message>
        <source>Digest Failed</source>
        <translation>通读失败</translation>
    </message>
    <message>
        <source>Only on this device</source>
        <translation>仅存于本机</translation>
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
        <source>Sign in to use cloud storage.</source>
        <translation>请登录后使用云存储。</translation>
    </message>
    <message>
        <source>No complete cloud copy is available. Keep this book in Recently Deleted and try again.</source>
        <translation>云端没有完整副本。请将此书保留在“最近删除”中，稍后重试。</translation>
    </message>
    <message>
        <source>The downloaded file is damaged.</source>
        <translation>下载的文件已损坏。</translation>
    </message>
    <message>
        <source>The downloaded file cannot be read.</source>
        <translation>无法读取下载的文件。</translation>
    </message>
    <message>
        <source>Sync is not available.</source>
        <translation>同步不可用。</translation>
    </message>
</context>
<context>
    <name>BookWindowTitle</name>
    <message>
        <source>Unknown Author</source>
        <translation>未知作者</translation>
    </message>
</context>
<context>
    <name>Bookmarks</name>
    <message>
        <source>Page %1</source>
        <translation>第%1页</translation>
    </message>
</context>
<context>
    <name>CloudImportCoordinator</name>
    <message>
        <source>Sign in first to use cloud processing.</source>
        <translation>请先登录再使用云端处理。</translation>
    </message>
    <message>
        <source>Agree to AI data processing in Settings to let AI read the whole file.</source>
        <translation>请在“设置”中同意 AI 数据处理，让 AI 通读整个文件。</translation>
    </message>
    <message>
        <source>Agree to AI data processing in Settings, then try again.</source>
        <translation>请在“设置”中同意 AI 数据处理，然后重试。</translation>
    </message>
    <message>
        <source>Choose the file again to import it locally.</source>
        <translation>请重新选择文件，在本地导入。</translation>
    </message>
    <message>
        <source>Sign in under Settings, then choose the file again to import.</source>
        <translation>请在“设置”中登录，然后重新选择文件导入。</translation>
    </message>
    <message>
        <source>Preparing</source>
        <translation>准备中</translation>
    </message>
    <message>
        <source>Queued</source>
        <translation>排队中</translation>
    </message>
</context>
<context>
    <name>CollectionBookPicker</name>
    <message>
        <source>Manage books in &quot;%1&quot;</source>
        <translation>管理“%1”中的书籍</translation>
    </message>
</context>
<context>
    <name>ComposerCard</name>
    <message>
        <source>Ask Folivo…</source>
        <translation>向 Folivo 提问…</translation>
    </message>
</context>
<context>
    <name>CustomThemePanel</name>
    <message>
        <source>Line Spacing</source>
        <translation>行距</translation>
    </message>
    <message>
        <source>Character Spacing</source>
        <translation>字距</translation>
    </message>
    <message>
        <source>Word Spacing</source>
        <translation>词距</translation>
    </message>
    <message>
        <source>Margins</source>
        <translation>页边距</translation>
    </message>
</context>
<context>
    <name>DigestStatusLabel</name>
    <message>
        <source>Digesting</source>
        <translation>通读中</translation>
    </message>
    <message>
        <source>Digest Ready</source>
        <translation>已通读</translation>
    </message>
    <message>
        <source>Pending Digest</source>
        <translation>待通读</translation>
    </message>
    <message>
        <source>Digest Failed</source>
        <translation>通读失败</translation>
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
        <translation>服务器响应无效</translation>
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
    <name>DiscussViewModel</name>
    <message>
        <source>No table of contents</source>
        <translation>无目录</translation>
    </message>
    <message>
        <source>No table of contents in this PDF, or none could be extracted</source>
        <translation>此 PDF 没有目录，或无法提取目录</translation>
    </message>
</context>
<context>
    <name>DuplicateImportNotice</name>
    <message numerus="yes">
        <source>Skipped %n duplicate files</source>
        <translation>
            <numerusform>已跳过%n个重复文件</numerusform>
        </translation>
    </message>
    <message>
        <source>“%1” is being read by AI</source>
        <translation>AI 正在通读“%1”</translation>
    </message>
    <message>
        <source>“%1” is being imported</source>
        <translation>“%1”正在导入</translation>
    </message>
    <message>
        <source>“%1” is already in your library</source>
        <translation>“%1”已在你的书库中</translation>
    </message>
    <message>
        <source>Not read by AI yet. Sign in to let AI read the whole book.</source>
        <translation>AI 尚未通读。登录后即可让 AI 通读全书。</translation>
    </message>
    <message>
        <source>Not read by AI yet. Agree to AI data processing in Settings to read the whole book.</source>
        <translation>AI 尚未通读。在“设置”中同意 AI 数据处理后即可通读全书。</translation>
    </message>
    <message>
        <source>Not read by AI yet. Auto-read after import is off; use the book&apos;s menu to read it.</source>
        <translation>AI 尚未通读。导入后自动通读已关闭，可在书籍菜单中开始通读。</translation>
    </message>
    <message>
        <source>Already in your library or being imported: %1</source>
        <translation>已在书库中或正在导入：%1</translation>
    </message>
    <message numerus="yes">
        <source>The other %n files will continue importing.</source>
        <translation>
            <numerusform>其余%n个文件将继续导入。</numerusform>
        </translation>
    </message>
    <message>
        <source>No need to import again. You can open the existing book and start reading.</source>
        <translation>无需重复导入，可以打开已有的书开始阅读。</translation>
    </message>
    <message>
        <source>No need to import again. The book will appear in your library when ready.</source>
        <translation>无需重复导入，书籍准备好后会出现在书库中。</translation>
    </message>
    <message>
        <source>No need to import again. Open the existing book to continue reading.</source>
        <translation>无需重复导入，打开已有的书即可继续阅读。</translation>
    </message>
    <message>
        <source>Show existing book</source>
        <translation>显示已有的书</translation>
    </message>
    <message>
        <source>Open existing book</source>
        <translation>打开已有的书</translation>
    </message>
</context>
<context>
    <name>EpubReaderBuilder</name>
    <message>
        <source>Chapter %1</source>
        <translation>第%1章</translation>
    </message>
</context>
<context>
    <name>FeedbackForm</name>
    <message>
        <source>Doesn&apos;t match original text</source>
        <translation>与原文不符</translation>
    </message>
    <message>
        <source>Misunderstood</source>
        <translation>理解有误</translation>
    </message>
    <message>
        <source>Too deep</source>
        <translation>太深奥</translation>
    </message>
    <message>
        <source>Too shallow</source>
        <translation>太浅显</translation>
    </message>
    <message>
        <source>Cites the wrong passage</source>
        <translation>引用的段落不对</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>其他</translation>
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
    <name>HybridRetriever</name>
    <message>
        <source>[《%1》, Page %2]</source>
        <translation>[《%1》，第%2页]</translation>
    </message>
    <message>
        <source>〔《%1》·%2〕</source>
        <translation>〔《%1》·%2〕</translation>
    </message>
    <message>
        <source>Body</source>
        <translation>正文</translation>
    </message>
    <message>
        <source>Another %1 files are not digested and did not participate in search</source>
        <translation>另有%1个文件尚未通读，未参与搜索</translation>
    </message>
    <message>
        <source>Another %1 digest-ready files were excluded from search due to exceeding the 30-book limit</source>
        <translation>另有%1个已通读的文件因超出30本的上限未参与搜索</translation>
    </message>
    <message>
        <source>(Note: The above are library search matches. Please use text references only. Do NOT use folivo:// links or [Page N] link syntax)</source>
        <translation>（注意：以上为书库搜索结果。请只用文字引用，不要使用 folivo:// 链接或 [Page N] 链接语法）</translation>
    </message>
</context>
<context>
    <name>ImportFileSelection</name>
    <message>
        <source>Not enough storage</source>
        <translation>存储空间不足</translation>
    </message>
    <message>
        <source>The import couldn&apos;t prepare its temporary folder.</source>
        <translation>导入无法准备临时文件夹。</translation>
    </message>
    <message>
        <source>“%1” couldn&apos;t be found. It may have been moved or deleted.</source>
        <translation>找不到“%1”，它可能已被移动或删除。</translation>
    </message>
    <message>
        <source>“%1” is a folder. Choose the files inside it instead.</source>
        <translation>“%1”是文件夹，请改为选择其中的文件。</translation>
    </message>
    <message>
        <source>“%1” couldn&apos;t be opened because you don&apos;t have permission to read it.</source>
        <translation>无法打开“%1”，因为你没有读取它的权限。</translation>
    </message>
    <message>
        <source>“%1” couldn&apos;t be copied (%2).</source>
        <translation>无法复制“%1”（%2）。</translation>
    </message>
    <message>
        <source>The dropped item isn&apos;t a file on this computer.</source>
        <translation>拖入的项目不是这台电脑上的文件。</translation>
    </message>
</context>
<context>
    <name>ImportIdentity</name>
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
    <name>ImportLibrary</name>
    <message>
        <source>“%1” couldn&apos;t be read.</source>
        <translation>无法读取“%1”。</translation>
    </message>
</context>
<context>
    <name>ImportOpenPanel</name>
    <message>
        <source>Import Books</source>
        <translation>导入书籍</translation>
    </message>
</context>
<context>
    <name>ImportPolicy</name>
    <message>
        <source>Books (%1)</source>
        <translation>书籍 (%1)</translation>
    </message>
</context>
<context>
    <name>ImportSelectionLimit</name>
    <message>
        <source>Import up to 50 files at a time. Please select files in smaller batches.</source>
        <translation>每次最多导入50个文件，请分批选择。</translation>
    </message>
</context>
<context>
    <name>ImportStagingArea</name>
    <message>
        <source>The import couldn&apos;t prepare its temporary folder.</source>
        <translation>导入无法准备临时文件夹。</translation>
    </message>
</context>
<context>
    <name>LibraryController</name>
    <message>
        <source>Create</source>
        <translation>创建</translation>
    </message>
</context>
<context>
    <name>LibraryEmptyState</name>
    <message>
        <source>Your Library Is Empty</source>
        <translation>书库是空的</translation>
    </message>
    <message>
        <source>Drag a PDF here or click Import Files</source>
        <translation>将 PDF 拖到这里，或点击“导入文件”</translation>
    </message>
    <message>
        <source>Import Files</source>
        <translation>导入文件</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>导入</translation>
    </message>
    <message>
        <source>This favorites folder is empty</source>
        <translation>此收藏夹是空的</translation>
    </message>
    <message>
        <source>Choose books to add to “%1”</source>
        <translation>选择要添加到“%1”的书</translation>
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
    <name>LibraryImportEntry</name>
    <message>
        <source>Add Books</source>
        <translation>添加书籍</translation>
    </message>
</context>
<context>
    <name>LibraryMenuItem</name>
    <message>
        <source>Select</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>导入</translation>
    </message>
    <message>
        <source>Recently Deleted</source>
        <translation>最近删除</translation>
    </message>
</context>
<context>
    <name>LibrarySortKey</name>
    <message>
        <source>Recent</source>
        <translation>最近阅读</translation>
    </message>
    <message>
        <source>Date Added</source>
        <translation>添加日期</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>书名</translation>
    </message>
    <message>
        <source>Author</source>
        <translation>作者</translation>
    </message>
</context>
<context>
    <name>LocalBookSearch</name>
    <message>
        <source>None</source>
        <translation>无</translation>
    </message>
    <message>
        <source>[Exact Count]
Keyword &quot;%1&quot; appeared %2 times in this file. Page distribution: %3</source>
        <extracomment>The exact-count answer; %1 the keyword, %2 the total, %3 the count per page.</extracomment>
        <translation>[精确计数]
关键词“%1”在此文件中出现了%2次。按页分布：%3</translation>
    </message>
</context>
<context>
    <name>LocalBookStore</name>
    <message>
        <source>Fetching book info…</source>
        <translation>正在获取书籍信息…</translation>
    </message>
    <message>
        <source>Recently Deleted is not available.</source>
        <translation>“最近删除”不可用。</translation>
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
    <message>
        <source>an entry is named outside the book</source>
        <translation>有条目指向书籍之外的位置</translation>
    </message>
    <message>
        <source>a chapter is nested too deeply</source>
        <translation>章节嵌套过深</translation>
    </message>
    <message>
        <source>a chapter becomes far larger than its text</source>
        <translation>章节展开后远大于其原文</translation>
    </message>
</context>
<context>
    <name>LocalEpubImporter</name>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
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
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Body</source>
        <translation>正文</translation>
    </message>
</context>
<context>
    <name>LocalReadingImporter</name>
    <message>
        <source>Unsupported file format</source>
        <translation>不支持的文件格式</translation>
    </message>
    <message>
        <source>Import cancelled</source>
        <translation>导入已取消</translation>
    </message>
    <message>
        <source>Not enough storage</source>
        <translation>存储空间不足</translation>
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
    <name>MarkdownText</name>
    <message>
        <source>Page %1</source>
        <translation>第%1页</translation>
    </message>
</context>
<context>
    <name>MessageRowState</name>
    <message>
        <source>The Folivo service could not answer. Please try again.</source>
        <translation>Folivo 服务未能回答，请重试。</translation>
    </message>
    <message>
        <source>Can&apos;t connect. Trying again…</source>
        <translation>无法连接，正在重试…</translation>
    </message>
    <message>
        <source>From %1</source>
        <translation>来自 %1</translation>
    </message>
    <message>
        <source>Searching the full text for “%1”…</source>
        <translation>正在全文搜索“%1”…</translation>
    </message>
    <message>
        <source>Searching the full text…</source>
        <translation>正在全文搜索…</translation>
    </message>
    <message>
        <source>Reading this chapter…</source>
        <translation>正在阅读本章…</translation>
    </message>
    <message>
        <source>Looking it up…</source>
        <translation>正在查找…</translation>
    </message>
    <message>
        <source>Searching the web for “%1”…</source>
        <translation>正在网上搜索“%1”…</translation>
    </message>
    <message>
        <source>Searching the web…</source>
        <translation>正在网上搜索…</translation>
    </message>
    <message>
        <source>Thinking…</source>
        <translation>正在思考…</translation>
    </message>
    <message>
        <source>Searched the full text, %1 matches</source>
        <translation>已全文搜索，找到%1处</translation>
    </message>
    <message>
        <source>Searched the full text</source>
        <translation>已全文搜索</translation>
    </message>
    <message>
        <source>Searched the web</source>
        <translation>已在网上搜索</translation>
    </message>
    <message>
        <source>Unknown source</source>
        <translation>未知来源</translation>
    </message>
</context>
<context>
    <name>MobiEpubWriter</name>
    <message>
        <source>out of memory</source>
        <translation>内存不足</translation>
    </message>
    <message>
        <source>the book&apos;s text cannot be rebuilt (libmobi error %1)</source>
        <translation>无法重建书籍正文（libmobi 错误 %1）</translation>
    </message>
    <message>
        <source>the book holds no text</source>
        <translation>书中没有文字</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>The book&apos;s files could not be read.</source>
        <translation>无法读取这本书的文件。</translation>
    </message>
    <message>
        <source>%1 kept changing while it was read.</source>
        <translation>%1 在读取过程中不断变化。</translation>
    </message>
    <message>
        <source>The folder %1 could not be created.</source>
        <translation>无法创建文件夹 %1。</translation>
    </message>
</context>
<context>
    <name>ReaderAppearance</name>
    <message>
        <source>Pure White</source>
        <translation>纯白</translation>
    </message>
    <message>
        <source>Black</source>
        <translation>黑色</translation>
    </message>
    <message>
        <source>Brown</source>
        <translation>棕色</translation>
    </message>
    <message>
        <source>Green</source>
        <translation>绿色</translation>
    </message>
</context>
<context>
    <name>ReaderArea</name>
    <message>
        <source>This book cannot be opened: its files are missing or damaged.</source>
        <translation>无法打开此书：文件丢失或已损坏。</translation>
    </message>
    <message>
        <source>Bookmark</source>
        <translation>书签</translation>
    </message>
    <message>
        <source>This book took too long to open. Please try again.</source>
        <translation>这本书打开时间过长，请重试。</translation>
    </message>
    <message>
        <source>This book&apos;s pages could not be prepared for reading.</source>
        <translation>无法准备这本书的页面以供阅读。</translation>
    </message>
</context>
<context>
    <name>ReaderFontPanel</name>
    <message>
        <source>Font Serif</source>
        <translation>宋体与衬线</translation>
    </message>
    <message>
        <source>Font Sans Serif</source>
        <translation>黑体与无衬线</translation>
    </message>
    <message>
        <source>Font Kai and Handwriting</source>
        <translation>楷体与手写</translation>
    </message>
    <message>
        <source>Font System</source>
        <translation>系统字体</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1%</source>
        <translation>%1%</translation>
    </message>
</context>
<context>
    <name>ReaderFontSizeControl</name>
    <message>
        <source>%1 / %2</source>
        <translation>%1 / %2</translation>
    </message>
</context>
<context>
    <name>ReaderPrefs</name>
    <message>
        <source>LXGW WenKai</source>
        <translation>霞鹜文楷</translation>
    </message>
    <message>
        <source>Noto Serif SC</source>
        <translation>思源宋体</translation>
    </message>
    <message>
        <source>Zhuque Fangsong</source>
        <translation>朱雀仿宋</translation>
    </message>
    <message>
        <source>Noto Sans SC</source>
        <translation>思源黑体</translation>
    </message>
    <message>
        <source>Chill Round Gothic</source>
        <translation>寒蝉圆黑体</translation>
    </message>
    <message>
        <source>LXGW Bright</source>
        <translation>霞鹜文楷 Bright</translation>
    </message>
    <message>
        <source>Ma Shan Zheng</source>
        <translation>马善政楷书</translation>
    </message>
    <message>
        <source>Original</source>
        <translation>原书字体</translation>
    </message>
</context>
<context>
    <name>ReaderStepSlider</name>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
</context>
<context>
    <name>ReadingProgressFilter</name>
    <message>
        <source>All</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>Reading</source>
        <translation>在读</translation>
    </message>
    <message>
        <source>Finished Reading</source>
        <translation>已读完</translation>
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
    <name>ReflowReaderView</name>
    <message>
        <source>%1 of %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message>
        <source>%1 pages left in this chapter</source>
        <translation>本章还剩%1页</translation>
    </message>
    <message>
        <source>Page %1</source>
        <translation>第%1页</translation>
    </message>
    <message>
        <source>about %1 of %2</source>
        <translation>约 %1 / %2</translation>
    </message>
    <message>
        <source>about %1</source>
        <translation>约 %1</translation>
    </message>
</context>
<context>
    <name>RemoteProgressPrompt</name>
    <message>
        <source>Read to page %1 in %2, jump there?</source>
        <translation>已在 %2 上读到第 %1 页，是否跳转？</translation>
    </message>
    <message>
        <source>Read to %1% in %2, jump there?</source>
        <translation>已在 %2 上读到 %1%，是否跳转？</translation>
    </message>
</context>
<context>
    <name>SearchHit</name>
    <message>
        <source>Page %1</source>
        <translation>第%1页</translation>
    </message>
</context>
<context>
    <name>SearchResultFilter</name>
    <message>
        <source>All</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Chapters</source>
        <translation>章节</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>正文</translation>
    </message>
    <message>
        <source>Discussion</source>
        <translation>讨论</translation>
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
    <message>
        <source>The service redirected to another address</source>
        <translation>服务将请求重定向到了其他地址</translation>
    </message>
    <message>
        <source>The reply was larger than expected</source>
        <translation>回复比预期的大</translation>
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
    <name>ShareDestination</name>
    <message>
        <source>Mail</source>
        <translation>邮件</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
</context>
<context>
    <name>SimplePacker</name>
    <message>
        <source>Invalid package size</source>
        <translation>包大小无效</translation>
    </message>
    <message>
        <source>Invalid package signature</source>
        <translation>包签名无效</translation>
    </message>
    <message>
        <source>Corrupted structure</source>
        <translation>结构已损坏</translation>
    </message>
    <message>
        <source>Structure corrupted: path length overflow</source>
        <translation>结构已损坏：路径长度溢出</translation>
    </message>
    <message>
        <source>Structure corrupted: path data overflow</source>
        <translation>结构已损坏：路径数据溢出</translation>
    </message>
    <message>
        <source>Structure corrupted: data length overflow</source>
        <translation>结构已损坏：数据长度溢出</translation>
    </message>
    <message>
        <source>Structure corrupted: file data overflow</source>
        <translation>结构已损坏：文件数据溢出</translation>
    </message>
    <message>
        <source>Structure corrupted: invalid path encoding</source>
        <translation>结构已损坏：路径编码无效</translation>
    </message>
    <message>
        <source>Corrupted structure: checksum missing</source>
        <translation>结构已损坏：缺少校验和</translation>
    </message>
    <message>
        <source>File check failed: the data is corrupted</source>
        <translation>文件校验失败：数据已损坏</translation>
    </message>
    <message>
        <source>Structure corrupted: unsafe path</source>
        <translation>结构已损坏：路径不安全</translation>
    </message>
    <message>
        <source>Structure corrupted: package too large</source>
        <translation>结构已损坏：包过大</translation>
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
        <source>The book id cannot name a file.</source>
        <translation>书籍编号不能用作文件名。</translation>
    </message>
</context>
<context>
    <name>TextSearchProvider</name>
    <message>
        <source>Page %1</source>
        <translation>第%1页</translation>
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
    <name>TongduFilter</name>
    <message>
        <source>All</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>Not Ready</source>
        <translation>未通读</translation>
    </message>
    <message>
        <source>Digest Ready</source>
        <translation>已通读</translation>
    </message>
</context>
<context>
    <name>UrlError</name>
    <message>
        <source>Bad address.</source>
        <translation>地址无效。</translation>
    </message>
    <message>
        <source>The request timed out.</source>
        <translation>请求超时。</translation>
    </message>
    <message>
        <source>Cancelled.</source>
        <translation>已取消。</translation>
    </message>
    <message>
        <source>The server&apos;s reply was not valid.</source>
        <translation>服务器的回复无效。</translation>
    </message>
</context>
<context>
    <name>folivo</name>
    <message>
        <source>Temporary file was cleared. Please choose the file again to import.</source>
        <translation>临时文件已被清除，请重新选择文件导入。</translation>
    </message>
</context>
<context>
    <name>folivo::AccountScreens</name>
    <message>
        <source>Sign-in</source>
        <translation>登录</translation>
    </message>
</context>
<context>
    <name>folivo::AccountSyncCoordinator</name>
    <message>
        <source>Sign in to use cloud storage.</source>
        <translation>请登录后使用云存储。</translation>
    </message>
    <message>
        <source>Syncing…</source>
        <translation>正在同步…</translation>
    </message>
    <message>
        <source>Files are not synced yet. Check your cloud space or try again later.</source>
        <translation>文件尚未同步，请检查云空间或稍后重试。</translation>
    </message>
    <message>
        <source>Cloud sync is unavailable. Try again later.</source>
        <translation>云同步暂不可用，请稍后再试。</translation>
    </message>
    <message>
        <source>Title: This device: &quot;%1&quot; / Cloud: &quot;%2&quot;</source>
        <translation>书名：本机“%1” / 云端“%2”</translation>
    </message>
    <message>
        <source>Author: This device: &quot;%1&quot; / Cloud: &quot;%2&quot;</source>
        <translation>作者：本机“%1” / 云端“%2”</translation>
    </message>
    <message>
        <source>This book was moved to Trash in the cloud</source>
        <translation>此书已在云端移到回收站</translation>
    </message>
    <message>
        <source>This book was moved to Trash on this device</source>
        <translation>此书已在本机移到回收站</translation>
    </message>
    <message>
        <source>Discussion history has conflicting changes across devices</source>
        <translation>讨论记录在多台设备上的更改有冲突</translation>
    </message>
    <message>
        <source>Bookmarks and notes have conflicting changes across devices</source>
        <translation>书签和笔记在多台设备上的更改有冲突</translation>
    </message>
    <message>
        <source>Reading progress has conflicting changes across devices</source>
        <translation>阅读进度在多台设备上的更改有冲突</translation>
    </message>
    <message>
        <source>Content changes conflict between this device and the cloud</source>
        <translation>本机与云端的内容更改有冲突</translation>
    </message>
    <message>
        <source>This Book</source>
        <translation>此书</translation>
    </message>
    <message>
        <source>Download timed out. Check your network connection.</source>
        <translation>下载超时，请检查网络连接。</translation>
    </message>
    <message>
        <source>Cannot connect to cloud storage. Check your connection and try again.</source>
        <translation>无法连接云存储，请检查网络后重试。</translation>
    </message>
    <message>
        <source>Cloud sync incomplete. Try again.</source>
        <translation>云同步未完成，请重试。</translation>
    </message>
    <message>
        <source>Reconnecting</source>
        <translation>正在重新连接</translation>
    </message>
    <message>
        <source>Cloud storage is full. Free up space and sync again.</source>
        <translation>云存储已满。请释放空间后再同步。</translation>
    </message>
    <message>
        <source>Some files have not finished migrating. Keep the source device online and sync again.</source>
        <translation>部分文件尚未完成迁移。请保持源设备在线后再同步。</translation>
    </message>
    <message>
        <source>A cloud copy is missing. Keep the source device online and sync again.</source>
        <translation>缺少一份云端副本。请保持源设备在线后再同步。</translation>
    </message>
    <message>
        <source>Cloud files are still being prepared. Sync will retry automatically.</source>
        <translation>云端文件仍在准备中，同步将自动重试。</translation>
    </message>
    <message>
        <source>Sign in and enable cloud sync to continue.</source>
        <translation>请登录并开启云同步以继续。</translation>
    </message>
    <message>
        <source>Another device changed this just now. Sync will retry automatically.</source>
        <translation>另一台设备刚刚更改了此内容，同步将自动重试。</translation>
    </message>
    <message>
        <source>This book has passed the recovery period. Import it again to sync.</source>
        <translation>此书已超过恢复期限。请重新导入后再同步。</translation>
    </message>
    <message>
        <source>Syncing too often. Sync will retry automatically.</source>
        <translation>同步过于频繁，同步将自动重试。</translation>
    </message>
    <message>
        <source>Cloud sync incomplete (%1). Try again.</source>
        <extracomment>%1 is the service&apos;s error code (e.g. sync_bad_request) or &quot;HTTP&quot; and a status.</extracomment>
        <translation>云同步未完成（%1），请重试。</translation>
    </message>
    <message>
        <source>The source file is unavailable. Keep the source device online.</source>
        <translation>源文件不可用。请保持源设备在线。</translation>
    </message>
    <message>
        <source>The synced file is incomplete. Keep the source device online and sync again.</source>
        <translation>同步的文件不完整。请保持源设备在线后再同步。</translation>
    </message>
    <message>
        <source>Sync paused</source>
        <translation>同步已暂停</translation>
    </message>
    <message>
        <source>Cloud sync complete</source>
        <translation>云同步已完成</translation>
    </message>
    <message>
        <source>Some books are still waiting to upload. Sync will retry when the source files are available.</source>
        <translation>部分书籍仍在等待上传。源文件可用时会重新同步。</translation>
    </message>
    <message>
        <source>Account storage cannot be activated on this device.</source>
        <translation>无法在此设备上启用账户存储。</translation>
    </message>
</context>
<context>
    <name>folivo::AccountSyncSettingsView</name>
    <message>
        <source>Cloud Sync</source>
        <translation>云同步</translation>
    </message>
    <message>
        <source>Pausing keeps uploaded files in the cloud.</source>
        <translation>暂停后，已上传的文件仍保留在云端。</translation>
    </message>
    <message>
        <source>Recently Deleted</source>
        <translation>最近删除</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Save Selection</source>
        <translation>保存所选</translation>
    </message>
    <message>
        <source>Over Quota</source>
        <translation>超出配额</translation>
    </message>
</context>
<context>
    <name>folivo::AppMenuBar</name>
    <message>
        <source>&amp;File</source>
        <translation>文件(&amp;F)</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>编辑(&amp;E)</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>视图(&amp;V)</translation>
    </message>
    <message>
        <source>Grid</source>
        <translation>网格</translation>
    </message>
    <message>
        <source>List</source>
        <translation>列表</translation>
    </message>
    <message>
        <source>&amp;Read</source>
        <translation>阅读(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>帮助(&amp;H)</translation>
    </message>
</context>
<context>
    <name>folivo::AskAttachmentCard</name>
    <message>
        <source>Remove attachment</source>
        <translation>移除附件</translation>
    </message>
</context>
<context>
    <name>folivo::AskMenuModel</name>
    <message>
        <source>Attach pages…</source>
        <translation>附加页面…</translation>
    </message>
    <message>
        <source>Attach screens…</source>
        <translation>附加屏幕…</translation>
    </message>
    <message>
        <source>P%1</source>
        <translation>P%1</translation>
    </message>
    <message>
        <source>P%1–%2</source>
        <translation>P%1–%2</translation>
    </message>
    <message>
        <source>Page %1</source>
        <translation>第%1页</translation>
    </message>
    <message>
        <source>Screen %1</source>
        <translation>第%1屏</translation>
    </message>
    <message>
        <source>Pages %1–%2</source>
        <translation>第%1–%2页</translation>
    </message>
    <message>
        <source>Screens %1–%2</source>
        <translation>第%1–%2屏</translation>
    </message>
    <message>
        <source>Pages %1</source>
        <translation>第%1页</translation>
    </message>
    <message>
        <source>Screens %1</source>
        <translation>第%1屏</translation>
    </message>
    <message>
        <source>Pages %1, %2 and more (%3 total)</source>
        <translation>第%1、%2页等（共%3页）</translation>
    </message>
    <message>
        <source>Screens %1, %2 and more (%3 total)</source>
        <translation>第%1、%2屏等（共%3屏）</translation>
    </message>
</context>
<context>
    <name>folivo::AskOptionTags</name>
    <message>
        <source>Turn off %1</source>
        <translation>关闭%1</translation>
    </message>
    <message>
        <source>Extended</source>
        <translation>拓展</translation>
    </message>
    <message>
        <source>Web</source>
        <translation>联网</translation>
    </message>
</context>
<context>
    <name>folivo::AskPlusButton</name>
    <message>
        <source>Attach and options</source>
        <translation>附件与选项</translation>
    </message>
    <message>
        <source>Attach pages, Extended answers, Web search</source>
        <translation>附加页面、拓展回答、联网搜索</translation>
    </message>
</context>
<context>
    <name>folivo::AskPlusMenu</name>
    <message>
        <source>Available in page-turning mode</source>
        <translation>仅在翻页模式下可用</translation>
    </message>
    <message>
        <source>Extended answers</source>
        <translation>拓展回答</translation>
    </message>
    <message>
        <source>Beyond the book, use the model&apos;s own knowledge</source>
        <translation>超出书本范围，使用模型自身的知识</translation>
    </message>
    <message>
        <source>Web search</source>
        <translation>联网搜索</translation>
    </message>
    <message>
        <source>Search the web on every question, this session only</source>
        <translation>每次提问都联网搜索，仅限本次对话</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
</context>
<context>
    <name>folivo::AuthFlowView</name>
    <message>
        <source>The AI reading tool that learns you as you read</source>
        <translation>边读边了解你的 AI 阅读工具</translation>
    </message>
    <message>
        <source>Create Account</source>
        <translation>创建账户</translation>
    </message>
    <message>
        <source>I already have an account. Log in</source>
        <translation>我已有账户，去登录</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>Check your email</source>
        <translation>查看你的邮箱</translation>
    </message>
    <message>
        <source>Create your account</source>
        <translation>创建你的账户</translation>
    </message>
    <message>
        <source>Welcome back</source>
        <translation>欢迎回来</translation>
    </message>
    <message>
        <source>Enter your email and we will send you a 6-digit code. No password.</source>
        <translation>输入你的邮箱，我们会发送一个 6 位验证码。无需密码。</translation>
    </message>
    <message>
        <source>Enter the email you signed up with and we will send you a code.</source>
        <translation>输入注册时使用的邮箱，我们会给你发送验证码。</translation>
    </message>
    <message>
        <source>Have an account? Log in</source>
        <translation>已有账户？去登录</translation>
    </message>
    <message>
        <source>No account yet? Create one</source>
        <translation>还没有账户？创建一个</translation>
    </message>
    <message>
        <source>This email already has an account</source>
        <translation>此邮箱已有账户</translation>
    </message>
    <message>
        <source>No account for this email</source>
        <translation>此邮箱尚无账户</translation>
    </message>
    <message>
        <source>%1 is already registered. Just log in.</source>
        <translation>%1 已注册，直接登录即可。</translation>
    </message>
    <message>
        <source>%1 is not registered yet. Create an account with it?</source>
        <translation>%1 尚未注册。要用它创建账户吗？</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>登录</translation>
    </message>
</context>
<context>
    <name>folivo::AutoTongduSettingsSection</name>
    <message>
        <source>Auto Digest</source>
        <translation>自动通读</translation>
    </message>
    <message>
        <source>Digest After Import</source>
        <translation>导入后通读</translation>
    </message>
    <message>
        <source>When off, you&apos;ll be asked on each import.</source>
        <translation>关闭后，每次导入时都会询问你。</translation>
    </message>
    <message>
        <source>Turn on AI Data Sharing in Privacy first.</source>
        <translation>请先在“隐私”中开启 AI 数据共享。</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>重试</translation>
    </message>
</context>
<context>
    <name>folivo::BackupExportQueue</name>
    <message>
        <source>Exporting backup: %1…</source>
        <translation>正在导出备份：%1…</translation>
    </message>
    <message>
        <source>Queued for export: %1 (%2 ahead)</source>
        <translation>等待导出：%1（前面还有%2个）</translation>
    </message>
    <message>
        <source>Already exporting this file</source>
        <translation>正在导出此文件</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>未命名</translation>
    </message>
</context>
<context>
    <name>folivo::BookDownloadState</name>
    <message>
        <source>Downloading</source>
        <translation>正在下载</translation>
    </message>
    <message>
        <source>Fetching book info…</source>
        <translation>正在获取书籍信息…</translation>
    </message>
    <message>
        <source>Waiting for sync</source>
        <translation>正在等待同步</translation>
    </message>
    <message>
        <source>Preparing to read</source>
        <translation>正在准备阅读</translation>
    </message>
    <message>
        <source>Waiting for source file</source>
        <translation>正在等待源文件</translation>
    </message>
</context>
<context>
    <name>folivo::BookInfoDialog</name>
    <message>
        <source>Book Info</source>
        <translation>书籍信息</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>书名</translation>
    </message>
    <message>
        <source>Unknown Author</source>
        <translation>未知作者</translation>
    </message>
    <message>
        <source>Author</source>
        <translation>作者</translation>
    </message>
    <message>
        <source>Cover</source>
        <translation>封面</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Choose Cover Image</source>
        <translation>选择封面图片</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif *.tiff)</source>
        <translation>图片 (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif *.tiff)</translation>
    </message>
</context>
<context>
    <name>folivo::BookInfoSheet</name>
    <message>
        <source>Book Info</source>
        <translation>书籍信息</translation>
    </message>
</context>
<context>
    <name>folivo::BookListRowMeta</name>
    <message>
        <source>just now</source>
        <translation>刚刚</translation>
    </message>
    <message numerus="yes">
        <source>%n min. ago</source>
        <translation>
            <numerusform>%n分钟前</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minute(s) ago</source>
        <translation>
            <numerusform>%n分钟前</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hr. ago</source>
        <translation>
            <numerusform>%n小时前</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s) ago</source>
        <translation>
            <numerusform>%n小时前</numerusform>
        </translation>
    </message>
    <message>
        <source>yesterday</source>
        <translation>昨天</translation>
    </message>
    <message numerus="yes">
        <source>%n day(s) ago</source>
        <translation>
            <numerusform>%n天前</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>folivo::BookNotificationCoordinator</name>
    <message numerus="yes">
        <source>%n files couldn’t finish reading</source>
        <translation>
            <numerusform>%n 个文件未能完成通读</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 ready, %2 unfinished</source>
        <translation>%1 个已完成，%2 个未完成</translation>
    </message>
    <message numerus="yes">
        <source>%n files are ready to discuss</source>
        <translation>
            <numerusform>%n 个文件可以讨论了</numerusform>
        </translation>
    </message>
    <message>
        <source>“%1” is ready</source>
        <translation>《%1》通读完成</translation>
    </message>
    <message>
        <source>Reading complete</source>
        <translation>通读完成</translation>
    </message>
    <message>
        <source>Couldn’t finish reading “%1”</source>
        <translation>《%1》未能完成通读</translation>
    </message>
    <message>
        <source>Couldn’t finish reading</source>
        <translation>未能完成通读</translation>
    </message>
    <message>
        <source>You can now discuss the whole book.</source>
        <translation>现在可以讨论整本书了。</translation>
    </message>
    <message>
        <source>Open Folivo to see why and try again.</source>
        <translation>请打开 Folivo 查看原因并重试。</translation>
    </message>
</context>
<context>
    <name>folivo::BookSyncCoordinator</name>
    <message>
        <source>Sync paused</source>
        <translation>同步已暂停</translation>
    </message>
    <message>
        <source>Not enough storage</source>
        <translation>存储空间不足</translation>
    </message>
    <message>
        <source>Waiting for network</source>
        <translation>正在等待网络</translation>
    </message>
    <message>
        <source>Sync incomplete. Tap to retry.</source>
        <translation>同步未完成，点按重试。</translation>
    </message>
</context>
<context>
    <name>folivo::BookTrashStore</name>
    <message>
        <source>The list of Recently Deleted could not be read. It was kept as %1.</source>
        <translation>无法读取“最近删除”列表，已将其保留为 %1。</translation>
    </message>
    <message>
        <source>The folder of Recently Deleted cannot be created.</source>
        <translation>无法创建“最近删除”文件夹。</translation>
    </message>
    <message>
        <source>A saved setting of this book cannot be read.</source>
        <translation>无法读取此书已保存的某项设置。</translation>
    </message>
    <message>
        <source>A saved setting of this book cannot be kept.</source>
        <translation>无法保留此书已保存的某项设置。</translation>
    </message>
    <message>
        <source>Cloud sync incomplete. Try again.</source>
        <translation>云同步未完成，请重试。</translation>
    </message>
    <message>
        <source>Sync is not available.</source>
        <translation>同步不可用。</translation>
    </message>
    <message>
        <source>The saved settings of this book cannot be written.</source>
        <translation>无法写入这本书的已保存设置。</translation>
    </message>
</context>
<context>
    <name>folivo::BookmarkListView</name>
    <message>
        <source>No Bookmarks</source>
        <translation>没有书签</translation>
    </message>
    <message>
        <source>Bookmarks</source>
        <translation>书签</translation>
    </message>
    <message>
        <source>Remove Bookmark %1</source>
        <translation>移除书签 %1</translation>
    </message>
    <message>
        <source>Remove Bookmark</source>
        <translation>移除书签</translation>
    </message>
</context>
<context>
    <name>folivo::CardProgressBar</name>
    <message>
        <source>Digest progress</source>
        <translation>通读进度</translation>
    </message>
</context>
<context>
    <name>folivo::ChangelogView</name>
    <message>
        <source>What&apos;s New</source>
        <translation>新功能</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>No changelog yet</source>
        <translation>暂无更新日志</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>版本 %1</translation>
    </message>
    <message>
        <source>After update</source>
        <translation>更新后</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>立即更新</translation>
    </message>
</context>
<context>
    <name>folivo::ChevronButton</name>
    <message>
        <source>Previous page</source>
        <translation>上一页</translation>
    </message>
    <message>
        <source>Next page</source>
        <translation>下一页</translation>
    </message>
</context>
<context>
    <name>folivo::CloudFailureGuidance</name>
    <message>
        <source>Cloud copy has a problem. Open Folivo on the device where you added this book and sync again.</source>
        <translation>云端副本有问题。请在添加此书的设备上打开 Folivo 并重新同步。</translation>
    </message>
    <message>
        <source>Got it</source>
        <translation>知道了</translation>
    </message>
    <message>
        <source>Cloud copy has a problem</source>
        <translation>云端副本有问题</translation>
    </message>
    <message>
        <source>Open Folivo on the device where you first added this book, and sync again.</source>
        <translation>请在最初添加此书的设备上打开 Folivo，然后重新同步。</translation>
    </message>
    <message>
        <source>Contact Support</source>
        <translation>联系客服</translation>
    </message>
    <message>
        <source>--- Added automatically, please keep ---</source>
        <translation>--- 以下内容自动添加，请保留 ---</translation>
    </message>
    <message>
        <source>Book</source>
        <translation>书籍</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Folivo cloud issue</source>
        <translation>Folivo 云端问题</translation>
    </message>
    <message>
        <source>Sign in first</source>
        <translation>请先登录</translation>
    </message>
    <message>
        <source>Sign in to use cloud digest and sync.</source>
        <translation>登录后即可使用云端通读与同步。</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>Turn on AI data processing</source>
        <translation>开启 AI 数据处理</translation>
    </message>
    <message>
        <source>Agree to AI data processing in Settings to let AI read the whole file.</source>
        <translation>请在设置中同意 AI 数据处理，以便 AI 通读整个文件。</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>File too large</source>
        <translation>文件过大</translation>
    </message>
    <message>
        <source>Cloud limit is 128 MB per file.
Compress or split it, then import again.</source>
        <translation>云端单个文件上限为 128 MB。
请压缩或拆分后重新导入。</translation>
    </message>
    <message>
        <source>Choose Another File</source>
        <translation>选择其他文件</translation>
    </message>
    <message>
        <source>Cloud storage is full</source>
        <translation>云端空间已满</translation>
    </message>
    <message>
        <source>Delete cloud copies or chats you no longer need, then try again.</source>
        <translation>请删除不再需要的云端副本或对话后重试。</translation>
    </message>
    <message>
        <source>Free Up Space</source>
        <translation>释放空间</translation>
    </message>
    <message>
        <source>This looks like a scan</source>
        <translation>这似乎是扫描件</translation>
    </message>
    <message>
        <source>Text inside images can&apos;t be read yet.
Try a PDF or EPUB with real text.</source>
        <translation>暂时无法识别图片中的文字。
请换用含真实文字的 PDF 或 EPUB。</translation>
    </message>
    <message>
        <source>Original file not found</source>
        <translation>找不到原始文件</translation>
    </message>
    <message>
        <source>The original is no longer on this device. Import the file again.</source>
        <translation>原始文件已不在此设备上，请重新导入。</translation>
    </message>
    <message>
        <source>Upload was interrupted</source>
        <translation>上传中断</translation>
    </message>
    <message>
        <source>The file was damaged on the way. Choose it again to upload.</source>
        <translation>文件在传输中损坏，请重新选择并上传。</translation>
    </message>
    <message>
        <source>Daily limit reached</source>
        <translation>已达今日上限</translation>
    </message>
    <message>
        <source>Failed submissions count too. Try again tomorrow.</source>
        <translation>失败的提交也计入次数，请明天再试。</translation>
    </message>
    <message>
        <source>Another book is being processed</source>
        <translation>另一本书正在处理</translation>
    </message>
    <message>
        <source>It starts when the one ahead finishes. Try again in a moment.</source>
        <translation>前一本处理完后即开始，请稍后再试。</translation>
    </message>
    <message>
        <source>No connection</source>
        <translation>无网络连接</translation>
    </message>
    <message>
        <source>Check your network. Cloud digest continues when you&apos;re back online.</source>
        <translation>请检查网络。恢复联网后云端通读会继续。</translation>
    </message>
    <message>
        <source>This book is DRM protected</source>
        <translation>此书受 DRM 保护</translation>
    </message>
    <message>
        <source>DRM-protected files can&apos;t be imported. Use a DRM-free copy.</source>
        <translation>无法导入受 DRM 保护的文件，请使用无 DRM 的版本。</translation>
    </message>
    <message>
        <source>Format not supported</source>
        <translation>不支持此格式</translation>
    </message>
    <message>
        <source>Convert the file to PDF or EPUB and import it again.</source>
        <translation>请将文件转换为 PDF 或 EPUB 后重新导入。</translation>
    </message>
    <message>
        <source>We can&apos;t read this file</source>
        <translation>无法读取此文件</translation>
    </message>
    <message>
        <source>The file may be damaged. Try the original again, or contact us.</source>
        <translation>文件可能已损坏。请重试原始文件，或联系我们。</translation>
    </message>
    <message>
        <source>Couldn&apos;t save the result</source>
        <translation>无法保存处理结果</translation>
    </message>
    <message>
        <source>Processing finished, but this device couldn&apos;t save it.</source>
        <translation>处理已完成，但此设备无法保存结果。</translation>
    </message>
    <message>
        <source>Digest didn&apos;t finish</source>
        <translation>通读未完成</translation>
    </message>
    <message>
        <source>Cloud processing didn&apos;t finish. You can try again.</source>
        <translation>云端处理未完成，可以重试。</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>重试</translation>
    </message>
</context>
<context>
    <name>folivo::CloudFailureText</name>
    <message>
        <source>This looks like a scanned book. Cloud processing can&apos;t read it yet.</source>
        <translation>这看起来是扫描版书籍，云端处理暂时无法读取。</translation>
    </message>
    <message>
        <source>Try a PDF or EPUB that contains real text.</source>
        <translation>请尝试包含真实文字的 PDF 或 EPUB。</translation>
    </message>
    <message>
        <source>This book is DRM protected and can&apos;t be imported.</source>
        <translation>此书受 DRM 保护，无法导入。</translation>
    </message>
    <message>
        <source>Unsupported format (Kindle print replica). Can&apos;t import.</source>
        <translation>不支持的格式（Kindle 印刷版副本），无法导入。</translation>
    </message>
    <message>
        <source>Cannot process Kindle format at this time. Please try again later.</source>
        <translation>暂时无法处理 Kindle 格式，请稍后再试。</translation>
    </message>
    <message>
        <source>The server couldn&apos;t read this file. It may be damaged or in an unsupported format.</source>
        <translation>服务器无法读取此文件，文件可能已损坏或格式不受支持。</translation>
    </message>
    <message>
        <source>Please choose the original file again. Folivo will upload it with the correct file type.</source>
        <translation>请重新选择原始文件，Folivo 会以正确的文件类型上传。</translation>
    </message>
    <message>
        <source>Cloud processing failed on this file.</source>
        <translation>此文件的云端处理失败。</translation>
    </message>
    <message>
        <source>Sign in first to use cloud processing.</source>
        <translation>请先登录再使用云端处理。</translation>
    </message>
    <message>
        <source>Sign in under Settings, then choose the file again to import.</source>
        <translation>请在“设置”中登录，然后重新选择文件导入。</translation>
    </message>
    <message>
        <source>This file is too large for cloud processing.</source>
        <translation>此文件过大，无法进行云端处理。</translation>
    </message>
    <message>
        <source>Cloud files are limited to 128MB. Please compress or split the file.</source>
        <translation>云端文件上限为 128MB，请压缩或拆分文件。</translation>
    </message>
    <message>
        <source>The upload was corrupted in transit. Please try again.</source>
        <translation>上传过程中文件损坏，请重试。</translation>
    </message>
    <message>
        <source>Temporary file was cleared. Please choose the file again to upload.</source>
        <translation>临时文件已被清除，请重新选择文件上传。</translation>
    </message>
    <message>
        <source>Cloud storage is full. Free up space and sync again.</source>
        <translation>云端空间已满。请释放空间后再同步。</translation>
    </message>
    <message>
        <source>Delete cloud copies or chats you no longer need, then try again.</source>
        <translation>请删除不再需要的云端副本或对话后重试。</translation>
    </message>
    <message>
        <source>Another book is being processed. Please wait for it to finish.</source>
        <translation>另一本书正在处理中，请等待其完成。</translation>
    </message>
    <message>
        <source>Please wait for the current file to finish, then choose this file again.</source>
        <translation>请等待当前文件完成，然后重新选择此文件。</translation>
    </message>
    <message>
        <source>The queue is full. Please wait for current jobs to finish.</source>
        <translation>队列已满，请等待当前任务完成。</translation>
    </message>
    <message>
        <source>Please wait for existing jobs to finish before submitting another book.</source>
        <translation>请等待现有任务完成后再提交其他书籍。</translation>
    </message>
    <message>
        <source>Cloud processing failed. Please try again.</source>
        <translation>云端处理失败，请重试。</translation>
    </message>
    <message>
        <source>Check your network. Cloud digest continues when you&apos;re back online.</source>
        <translation>请检查网络。恢复联网后云端通读会继续。</translation>
    </message>
    <message>
        <source>Please check your network connection, then choose the file again.</source>
        <translation>请检查网络连接，然后重新选择文件。</translation>
    </message>
    <message>
        <source>The cloud service is temporarily unavailable. Please try again later.</source>
        <translation>云服务暂时不可用，请稍后再试。</translation>
    </message>
    <message>
        <source>Your file is still in the library. Choose it again later to process it.</source>
        <translation>你的文件仍在书库中，稍后可重新选择它进行处理。</translation>
    </message>
    <message>
        <source>The cloud result contains an invalid original file. Please try again.</source>
        <translation>云端结果中的原始文件无效，请重试。</translation>
    </message>
    <message>
        <source>The processed book couldn&apos;t be saved on this device.</source>
        <translation>无法在此设备上保存处理后的书籍。</translation>
    </message>
    <message>
        <source>Your original file is still readable. Choose the file again later to retry.</source>
        <translation>你的原始文件仍可阅读，稍后可重新选择文件重试。</translation>
    </message>
    <message>
        <source>Book identity mismatch after processing.</source>
        <translation>处理后书籍标识不符。</translation>
    </message>
    <message>
        <source>Book identity mismatch after import.</source>
        <translation>导入后书籍标识不符。</translation>
    </message>
</context>
<context>
    <name>folivo::CloudSpaceBookList</name>
    <message>
        <source>By Book</source>
        <translation>按书籍</translation>
    </message>
    <message>
        <source>Books in cloud storage. Open a book&apos;s menu to delete its cloud copy or clear its chats.</source>
        <translation>云端存储中的书籍。打开书籍菜单可删除其云端副本或清除其对话。</translation>
    </message>
    <message>
        <source>Book actions</source>
        <translation>书籍操作</translation>
    </message>
    <message>
        <source>Delete Cloud Copy</source>
        <translation>删除云端副本</translation>
    </message>
    <message>
        <source>Clear Chats for This Book</source>
        <translation>清除这本书的对话</translation>
    </message>
</context>
<context>
    <name>folivo::CloudSpacePage</name>
    <message>
        <source>Cloud Storage</source>
        <translation>云存储</translation>
    </message>
    <message>
        <source>Loading cloud storage</source>
        <translation>正在加载云存储</translation>
    </message>
    <message>
        <source>Cloud storage is currently unavailable.</source>
        <translation>云存储当前不可用。</translation>
    </message>
    <message>
        <source>Over quota</source>
        <translation>超出配额</translation>
    </message>
    <message>
        <source>Cloud storage used</source>
        <translation>已用云存储</translation>
    </message>
    <message>
        <source>Books</source>
        <translation>书籍</translation>
    </message>
    <message>
        <source>Chats &amp; Memory</source>
        <translation>对话与记忆</translation>
    </message>
    <message>
        <source>Nothing in cloud storage yet</source>
        <translation>云存储中还没有内容</translation>
    </message>
    <message>
        <source>By Book</source>
        <translation>按书籍</translation>
    </message>
    <message>
        <source>Recently Deleted</source>
        <translation>最近删除</translation>
    </message>
    <message>
        <source>Still uses cloud space. Cleared automatically after 7 days.</source>
        <translation>仍占用云端空间，7 天后自动清除。</translation>
    </message>
    <message>
        <source>Empty Now</source>
        <translation>立即清空</translation>
    </message>
    <message>
        <source>Permanently delete the books in Recently Deleted</source>
        <translation>永久删除“最近删除”中的书籍</translation>
    </message>
    <message>
        <source>Used %1</source>
        <translation>已用 %1</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Empty</source>
        <translation>空</translation>
    </message>
</context>
<context>
    <name>folivo::CloudSpacePageModel</name>
    <message>
        <source>Delete the cloud copy of “%1”?</source>
        <translation>删除“%1”的云端副本？</translation>
    </message>
    <message>
        <source>This book stays on this device. Frees %1. Other devices can no longer download it from the cloud.</source>
        <translation>这本书仍保留在此设备上，可释放 %1。其他设备将无法再从云端下载它。</translation>
    </message>
    <message>
        <source>Clear chats for “%1”?</source>
        <translation>清除“%1”的对话？</translation>
    </message>
    <message>
        <source>Chats and memory for this book will be cleared. This can’t be undone. Frees %1.</source>
        <translation>这本书的对话和记忆将被清除，且无法撤销。可释放 %1。</translation>
    </message>
    <message>
        <source>Empty Recently Deleted now?</source>
        <translation>立即清空“最近删除”？</translation>
    </message>
    <message numerus="yes">
        <source>%n books, %1, will be permanently deleted. This can’t be undone.</source>
        <translation>
            <numerusform>%n 本书（%1）将被永久删除，且无法撤销。</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>folivo::CollectionBookPickerSheet</name>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Search by title or author…</source>
        <translation>按书名或作者搜索…</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>No matching books</source>
        <translation>没有匹配的书</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>folivo::Composer</name>
    <message>
        <source>Discussion input box</source>
        <translation>讨论输入框</translation>
    </message>
    <message>
        <source>Ask anything about this file</source>
        <translation>关于此文件，问什么都可以</translation>
    </message>
</context>
<context>
    <name>folivo::ComposerCard</name>
    <message>
        <source>Collapse input area</source>
        <translation>收起输入区</translation>
    </message>
    <message>
        <source>Expand Input Area</source>
        <translation>展开输入区</translation>
    </message>
</context>
<context>
    <name>folivo::ConsentChoicesView</name>
    <message>
        <source>I have read and agree to the Terms of Use and Privacy Policy</source>
        <translation>我已阅读并同意《使用条款》和《隐私政策》</translation>
    </message>
    <message>
        <source>About AI data sharing</source>
        <translation>关于 AI 数据共享</translation>
    </message>
    <message>
        <source>I agree to the [Terms of Use](%1) and [Privacy Policy](%2), and to sharing my questions and reading context with third-party AI.</source>
        <translation>我同意[使用条款](%1)和[隐私政策](%2)，并同意将我的问题和阅读上下文分享给第三方 AI。</translation>
    </message>
    <message>
        <source>AI Data Sharing</source>
        <translation>AI 数据共享</translation>
    </message>
    <message>
        <source>To answer your questions, Folivo sends your question, relevant passages, and relevant earlier conversations to a third-party AI service. The current provider is OpenAI. This data is not used to train AI models.</source>
        <translation>为了回答你的问题，Folivo 会将你的问题、相关段落以及相关的历史对话发送给第三方 AI 服务。目前的提供方是 OpenAI。这些数据不会用于训练 AI 模型。</translation>
    </message>
    <message>
        <source>You can withdraw this permission in Settings. That stops new AI discussions and new cloud processing uploads.</source>
        <translation>你可以在“设置”中撤回此授权。撤回后将停止新的 AI 讨论和新的云端处理上传。</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>隐私政策</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
</context>
<context>
    <name>folivo::ConsentGateView</name>
    <message>
        <source>Privacy Policy Updated</source>
        <translation>隐私政策已更新</translation>
    </message>
    <message>
        <source>To remember you across files and conversations, Folivo now keeps your conversations, including passages quoted in them, in your account until you clear memory, delete the file or delete your account. You can turn memory off or clear it at any time in Settings under Memory.</source>
        <translation>为了在不同文件和对话之间记住你，Folivo 现在会将你的对话（包括其中引用的段落）保存在你的账户中，直到你清除记忆、删除文件或删除账户。你可以随时在“设置”的“记忆”中关闭或清除记忆。</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>继续</translation>
    </message>
</context>
<context>
    <name>folivo::CustomThemePanel</name>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>More Options</source>
        <translation>更多选项</translation>
    </message>
    <message>
        <source>Justify</source>
        <translation>两端对齐</translation>
    </message>
</context>
<context>
    <name>folivo::DataSizeText</name>
    <message>
        <source>%1 bytes</source>
        <translation>%1 字节</translation>
    </message>
    <message>
        <source>%1 kB</source>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 GB</source>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>%1 TB</source>
        <translation>%1 TB</translation>
    </message>
</context>
<context>
    <name>folivo::DiscussEmptyState</name>
    <message>
        <source>Ask about this file</source>
        <translation>就此文件提问</translation>
    </message>
    <message>
        <source>AI will answer based on your current page</source>
        <translation>AI 将根据你当前所在的页面回答</translation>
    </message>
</context>
<context>
    <name>folivo::DiscussPanel</name>
    <message>
        <source>Discussion</source>
        <translation>讨论</translation>
    </message>
    <message>
        <source>Sharing is not available</source>
        <translation>无法分享</translation>
    </message>
    <message>
        <source>Sign in to share conversations</source>
        <translation>登录后即可分享对话</translation>
    </message>
    <message>
        <source>Remove Quote</source>
        <translation>移除引用</translation>
    </message>
</context>
<context>
    <name>folivo::DiscussPanelHeader</name>
    <message>
        <source>Back to Reader</source>
        <translation>返回阅读</translation>
    </message>
    <message>
        <source>More</source>
        <translation>更多</translation>
    </message>
    <message>
        <source>New Conversation</source>
        <translation>新对话</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Close Discussion Panel</source>
        <translation>关闭讨论面板</translation>
    </message>
    <message>
        <source>Conversation History</source>
        <translation>对话历史</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>分享</translation>
    </message>
    <message>
        <source>Full Screen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>Exit Full Screen</source>
        <translation>退出全屏</translation>
    </message>
</context>
<context>
    <name>folivo::DiscussPanelModel</name>
    <message>
        <source>Copied</source>
        <translation>已复制</translation>
    </message>
    <message>
        <source>Discussion</source>
        <translation>讨论</translation>
    </message>
</context>
<context>
    <name>folivo::DiscussSplitterStrip</name>
    <message>
        <source>Resize the discussion</source>
        <translation>调整讨论区大小</translation>
    </message>
</context>
<context>
    <name>folivo::DiscussSplitterView</name>
    <message>
        <source>Resize Discussion</source>
        <translation>调整讨论区大小</translation>
    </message>
</context>
<context>
    <name>folivo::DiscussViewModel</name>
    <message>
        <source>The answer was interrupted before it finished. Regenerate it to try again.</source>
        <translation>回答在完成前中断了，请重新生成再试一次。</translation>
    </message>
    <message>
        <source>Discuss after digest is ready</source>
        <translation>通读完成后即可讨论</translation>
    </message>
    <message>
        <source>AI Data Sharing is off. Enable it in Settings to discuss.</source>
        <translation>AI 数据共享已关闭，请在“设置”中开启后再讨论。</translation>
    </message>
    <message>
        <source>Couldn&apos;t reach the Folivo service. Check your internet connection and try again.</source>
        <translation>无法连接到 Folivo 服务，请检查网络连接后重试。</translation>
    </message>
    <message>
        <source>The discussion service is unavailable right now. Please try again.</source>
        <translation>讨论服务暂时不可用，请重试。</translation>
    </message>
</context>
<context>
    <name>folivo::DuplicateImportNoticeCard</name>
    <message>
        <source>In progress</source>
        <translation>进行中</translation>
    </message>
    <message>
        <source>Already in library</source>
        <translation>已在书库中</translation>
    </message>
    <message>
        <source>Got it</source>
        <translation>知道了</translation>
    </message>
</context>
<context>
    <name>folivo::DuplicateImportNoticeLayer</name>
    <message>
        <source>Duplicate import notice</source>
        <translation>重复导入提示</translation>
    </message>
</context>
<context>
    <name>folivo::EarlierAccountBooksOffer</name>
    <message numerus="yes">
        <source>Books from an earlier account are on this computer (%n book(s)).</source>
        <translation>
            <numerusform>这台电脑上有之前账户的书（%n 本）。</numerusform>
        </translation>
    </message>
    <message>
        <source>Add to My Library</source>
        <translation>添加到我的书库</translation>
    </message>
</context>
<context>
    <name>folivo::EmailLoginModel</name>
    <message>
        <source>Resend in %1s</source>
        <translation>%1 秒后可重新发送</translation>
    </message>
    <message>
        <source>Resend</source>
        <translation>重新发送</translation>
    </message>
</context>
<context>
    <name>folivo::EmailLoginSection</name>
    <message>
        <source>Link</source>
        <translation>绑定</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>Email address</source>
        <translation>邮箱地址</translation>
    </message>
    <message>
        <source>Send Verification Code</source>
        <translation>发送验证码</translation>
    </message>
    <message>
        <source>Code sent to</source>
        <translation>验证码已发送至</translation>
    </message>
    <message>
        <source>6-digit code</source>
        <translation>6 位验证码</translation>
    </message>
    <message>
        <source>Verification code</source>
        <translation>验证码</translation>
    </message>
    <message>
        <source>Change email</source>
        <translation>更换邮箱</translation>
    </message>
    <message>
        <source>No code? Check spam.</source>
        <translation>没收到验证码？请查看垃圾邮件。</translation>
    </message>
    <message>
        <source>Send the Code Again</source>
        <translation>重新发送验证码</translation>
    </message>
    <message>
        <source>Tick the agreement below to get your code.</source>
        <translation>请先勾选下方的协议，再获取验证码。</translation>
    </message>
    <message>
        <source>Check the Code Again</source>
        <translation>重新验证</translation>
    </message>
</context>
<context>
    <name>folivo::EpubWebView</name>
    <message>
        <source>Open a Link Outside the Book</source>
        <translation>打开书外的链接</translation>
    </message>
    <message>
        <source>This book wants to write an email to:

%1

Open your mail program?</source>
        <translation>这本书想要写邮件给：

%1

打开邮件程序吗？</translation>
    </message>
    <message>
        <source>This book wants to open an address on:

%1

Open it in your browser?</source>
        <translation>这本书想要打开以下网站上的地址：

%1

在浏览器中打开吗？</translation>
    </message>
    <message>
        <source>Open a link outside the book</source>
        <translation>打开书外的链接</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Don&apos;t Open</source>
        <translation>不打开</translation>
    </message>
    <message>
        <source>Book text</source>
        <translation>书籍正文</translation>
    </message>
    <message>
        <source>Cannot prepare this book while preserving its saved reading positions. Please try reopening it.</source>
        <translation>无法在保留已存阅读位置的同时准备此书，请尝试重新打开。</translation>
    </message>
    <message>
        <source>Discuss the selection</source>
        <translation>讨论所选内容</translation>
    </message>
</context>
<context>
    <name>folivo::FeedbackSheet</name>
    <message>
        <source>Share Feedback</source>
        <translation>反馈</translation>
    </message>
    <message>
        <source>Share details (optional)</source>
        <translation>详细说明（可选）</translation>
    </message>
    <message>
        <source>Your conversation will be submitted along with the feedback to help improve Folivo.</source>
        <translation>你的对话将随反馈一并提交，帮助我们改进 Folivo。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Submit</source>
        <translation>提交</translation>
    </message>
</context>
<context>
    <name>folivo::FeedbackView</name>
    <message>
        <source>Send Feedback</source>
        <translation>发送反馈</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>内容</translation>
    </message>
    <message>
        <source>Describe the problem or suggestion</source>
        <translation>描述遇到的问题或建议</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>邮箱</translation>
    </message>
    <message>
        <source>Email (optional, so we can reply)</source>
        <translation>邮箱（选填，便于我们回复）</translation>
    </message>
    <message>
        <source>Attach screenshot</source>
        <translation>附加截图</translation>
    </message>
    <message>
        <source>The screenshot may include text from the book you are reading.</source>
        <translation>截图可能包含你正在阅读的书中的文字。</translation>
    </message>
    <message>
        <source>Screenshot</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>Turn on &quot;Help Improve Folivo&quot; in Settings to send feedback.</source>
        <translation>请在“设置”中开启“帮助改进 Folivo”以发送反馈。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>发送</translation>
    </message>
    <message>
        <source>Thanks, feedback sent</source>
        <translation>感谢，反馈已发送</translation>
    </message>
</context>
<context>
    <name>folivo::FitAwarePdfView</name>
    <message>
        <source>PDF pages</source>
        <translation>PDF 页面</translation>
    </message>
</context>
<context>
    <name>folivo::FontDownloader</name>
    <message>
        <source>Invalid font file name</source>
        <translation>字体文件名无效</translation>
    </message>
    <message>
        <source>The downloaded file is not a usable font</source>
        <translation>下载的文件不是可用的字体</translation>
    </message>
    <message>
        <source>The font file is too large</source>
        <translation>字体文件过大</translation>
    </message>
    <message>
        <source>The font file arrived incomplete</source>
        <translation>字体文件下载不完整</translation>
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
        <source>The font “%1” could not be downloaded: %2</source>
        <extracomment>%1 the font&apos;s name, %2 the reason.</extracomment>
        <translation>字体“%1”无法下载：%2</translation>
    </message>
</context>
<context>
    <name>folivo::ForceUpdateView</name>
    <message>
        <source>Update Required</source>
        <translation>需要更新</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>立即更新</translation>
    </message>
    <message>
        <source>New version %1</source>
        <translation>新版本 %1</translation>
    </message>
</context>
<context>
    <name>folivo::HistoryListModel</name>
    <message>
        <source>No conversation history</source>
        <translation>没有对话历史</translation>
    </message>
    <message>
        <source>No matching conversations found</source>
        <translation>没有找到匹配的对话</translation>
    </message>
    <message>
        <source>New Conversation</source>
        <translation>新对话</translation>
    </message>
    <message>
        <source>now</source>
        <translation>刚刚</translation>
    </message>
    <message numerus="yes">
        <source>%n min. ago</source>
        <translation>
            <numerusform>%n分钟前</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hr. ago</source>
        <translation>
            <numerusform>%n小时前</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s) ago</source>
        <translation>
            <numerusform>%n天前</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n wk. ago</source>
        <translation>
            <numerusform>%n周前</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n mo. ago</source>
        <translation>
            <numerusform>%n个月前</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n yr. ago</source>
        <translation>
            <numerusform>%n年前</numerusform>
        </translation>
    </message>
    <message>
        <source>Page %1</source>
        <translation>第%1页</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>已分享</translation>
    </message>
</context>
<context>
    <name>folivo::HistoryPopoverView</name>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Conversation History</source>
        <translation>对话历史</translation>
    </message>
    <message>
        <source>Search conversation history…</source>
        <translation>搜索对话历史…</translation>
    </message>
    <message>
        <source>Delete this conversation?</source>
        <translation>要删除这个对话吗？</translation>
    </message>
    <message>
        <source>This cannot be undone.</source>
        <translation>此操作无法撤销。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
</context>
<context>
    <name>folivo::HistoryRow</name>
    <message>
        <source>Delete this conversation</source>
        <translation>删除这个对话</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>分享</translation>
    </message>
</context>
<context>
    <name>folivo::ImportFailureBanner</name>
    <message>
        <source>Import problem</source>
        <translation>导入问题</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Dismiss import problem</source>
        <translation>关闭导入问题提示</translation>
    </message>
    <message>
        <source>Files that were not imported</source>
        <translation>未导入的文件</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <extracomment>A file that was not imported, and why: &quot;Notes.pdf: The file is damaged.&quot;</extracomment>
        <translation>%1：%2</translation>
    </message>
    <message numerus="yes">
        <source>%n files could not be imported:</source>
        <translation>
            <numerusform>%n 个文件未能导入：</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n import problems:</source>
        <translation>
            <numerusform>导入时出现 %n 个问题：</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>folivo::ImportReviewForm</name>
    <message>
        <source>Privacy Policy</source>
        <translation>隐私政策</translation>
    </message>
    <message>
        <source>Files to digest</source>
        <translation>要通读的文件</translation>
    </message>
    <message>
        <source>Digest automatically on future imports</source>
        <translation>以后导入时自动通读</translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation>以后再说</translation>
    </message>
</context>
<context>
    <name>folivo::ImportReviewFormModel</name>
    <message>
        <source>Digest this file?</source>
        <translation>通读此文件？</translation>
    </message>
    <message>
        <source>Digest these %1 files?</source>
        <translation>通读这%1个文件？</translation>
    </message>
    <message>
        <source>Digesting needs AI to process the file. The original is deleted once processing is done.</source>
        <translation>通读需要由 AI 处理文件，处理完成后原文件会被删除。</translation>
    </message>
    <message>
        <source>After digesting, you can ask about the whole of “%1”.</source>
        <translation>通读后，你可以就整本“%1”提问。</translation>
    </message>
    <message>
        <source>Agree and Digest</source>
        <translation>同意并通读</translation>
    </message>
    <message>
        <source>Digest Now</source>
        <translation>立即通读</translation>
    </message>
    <message>
        <source>Digest %1 files</source>
        <translation>通读%1个文件</translation>
    </message>
</context>
<context>
    <name>folivo::ImportReviewPresenter</name>
    <message>
        <source>Digest</source>
        <translation>通读</translation>
    </message>
    <message>
        <source>Import review</source>
        <translation>导入确认</translation>
    </message>
</context>
<context>
    <name>folivo::ImportRouter</name>
    <message>
        <source>Choose the file again to import it locally.</source>
        <translation>请重新选择文件，在本地导入。</translation>
    </message>
</context>
<context>
    <name>folivo::ImportService</name>
    <message>
        <source>Importing backup files is not supported in this version.</source>
        <translation>此版本不支持导入备份文件。</translation>
    </message>
    <message>
        <source>Choose the file again to import it locally.</source>
        <translation>请重新选择文件，在本地导入。</translation>
    </message>
</context>
<context>
    <name>folivo::KeyboardShortcutsWindow</name>
    <message>
        <source>Keyboard Shortcuts</source>
        <translation>键盘快捷键</translation>
    </message>
    <message>
        <source>Shortcuts</source>
        <translation>快捷键</translation>
    </message>
    <message>
        <source>Next Page / Screen</source>
        <translation>下一页 / 下一屏</translation>
    </message>
    <message>
        <source>Previous Page / Screen</source>
        <translation>上一页 / 上一屏</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Navigation</source>
        <translation>导航</translation>
    </message>
    <message>
        <source>Back to Library</source>
        <translation>返回书库</translation>
    </message>
    <message>
        <source>Contents &amp; Navigation</source>
        <translation>目录与导航</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>阅读</translation>
    </message>
    <message>
        <source>Zoom In / Increase Font Size</source>
        <translation>放大 / 增大字号</translation>
    </message>
    <message>
        <source>Zoom Out / Decrease Font Size</source>
        <translation>缩小 / 减小字号</translation>
    </message>
    <message>
        <source>Actual Size / Default Font Size</source>
        <translation>实际大小 / 默认字号</translation>
    </message>
    <message>
        <source>Toggle Bookmark</source>
        <translation>添加或移除书签</translation>
    </message>
    <message>
        <source>Find…</source>
        <translation>查找…</translation>
    </message>
    <message>
        <source>Find Next</source>
        <translation>查找下一个</translation>
    </message>
    <message>
        <source>Find Previous</source>
        <translation>查找上一个</translation>
    </message>
    <message>
        <source>Discussion</source>
        <translation>讨论</translation>
    </message>
    <message>
        <source>Focus Discuss Input</source>
        <translation>聚焦讨论输入框</translation>
    </message>
    <message>
        <source>Collapse / Expand Discuss Panel</source>
        <translation>收起 / 展开讨论面板</translation>
    </message>
    <message>
        <source>Increase AI Answer Font Size (Discuss Panel)</source>
        <translation>增大 AI 回答字号（讨论面板）</translation>
    </message>
    <message>
        <source>Decrease AI Answer Font Size (Discuss Panel)</source>
        <translation>减小 AI 回答字号（讨论面板）</translation>
    </message>
    <message>
        <source>Default AI Answer Font Size (Discuss Panel)</source>
        <translation>默认 AI 回答字号（讨论面板）</translation>
    </message>
    <message>
        <source>or</source>
        <translation>或</translation>
    </message>
</context>
<context>
    <name>folivo::LayoutView</name>
    <message>
        <source>Theme: %1</source>
        <extracomment>%1 the reading appearance&apos;s name.</extracomment>
        <translation>主题：%1</translation>
    </message>
    <message>
        <source>Reading Mode</source>
        <translation>阅读模式</translation>
    </message>
    <message>
        <source>Page Turning</source>
        <translation>翻页</translation>
    </message>
    <message>
        <source>Vertical Scroll</source>
        <translation>上下滚动</translation>
    </message>
    <message>
        <source>Font</source>
        <translation>字体</translation>
    </message>
    <message>
        <source>More Options</source>
        <translation>更多选项</translation>
    </message>
</context>
<context>
    <name>folivo::LibraryCollectionsPanel</name>
    <message>
        <source>Favorites</source>
        <translation>收藏</translation>
    </message>
    <message>
        <source>All</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>Delete Favorites Folder</source>
        <translation>删除收藏夹</translation>
    </message>
    <message>
        <source>New Favorites Folder</source>
        <translation>新建收藏夹</translation>
    </message>
    <message>
        <source>Favorite Folder Name</source>
        <translation>收藏夹名称</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>New</source>
        <translation>新建</translation>
    </message>
</context>
<context>
    <name>folivo::LibraryController</name>
    <message>
        <source>Sync incomplete. Tap to retry.</source>
        <translation>同步未完成，点按重试。</translation>
    </message>
    <message>
        <source>Choose which version to keep. The other will be overwritten.</source>
        <translation>请选择要保留的版本，另一个版本将被覆盖。</translation>
    </message>
    <message>
        <source>This book has changes on another device</source>
        <translation>此书在另一台设备上有更改</translation>
    </message>
    <message>
        <source>Keep This Device&apos;s Version</source>
        <translation>保留本机版本</translation>
    </message>
    <message>
        <source>Keep Cloud Version</source>
        <translation>保留云端版本</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Moved to Recently Deleted</source>
        <translation>已移到“最近删除”</translation>
    </message>
    <message>
        <source>Added %1, removed %2</source>
        <translation>已添加%1本，移除%2本</translation>
    </message>
    <message>
        <source>Added %1</source>
        <translation>已添加%1本</translation>
    </message>
    <message>
        <source>Removed %1</source>
        <translation>已移除%1本</translation>
    </message>
    <message>
        <source>Delete Book</source>
        <translation>删除书籍</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message numerus="yes">
        <source>Marked %n as read</source>
        <translation>
            <numerusform>已将%n本标为已读</numerusform>
        </translation>
    </message>
    <message>
        <source>Books stay here for 7 days.</source>
        <translation>书籍会在这里保留7天。</translation>
    </message>
    <message>
        <source>Also permanently delete this file&apos;s chat history</source>
        <translation>同时永久删除此文件的聊天记录</translation>
    </message>
    <message>
        <source>Remove Download</source>
        <translation>移除下载</translation>
    </message>
    <message>
        <source>Delete “%1”</source>
        <translation>删除“%1”</translation>
    </message>
    <message numerus="yes">
        <source>Delete these %n files</source>
        <translation>
            <numerusform>删除这%n个文件</numerusform>
        </translation>
    </message>
    <message>
        <source>New Favorites Folder</source>
        <translation>新建收藏夹</translation>
    </message>
    <message>
        <source>Favorite Folder Name</source>
        <translation>收藏夹名称</translation>
    </message>
    <message>
        <source>New favorite folder created</source>
        <translation>已新建收藏夹</translation>
    </message>
    <message>
        <source>Failed to export package: %1</source>
        <translation>导出包失败：%1</translation>
    </message>
    <message>
        <source>Already exporting this file</source>
        <translation>正在导出此文件</translation>
    </message>
    <message numerus="yes">
        <source>Failed to export %n files: %1</source>
        <translation>
            <numerusform>%n个文件导出失败：%1</numerusform>
        </translation>
    </message>
    <message>
        <source>Agree to AI data processing in Settings to let AI read the whole file.</source>
        <translation>请在“设置”中同意 AI 数据处理，让 AI 通读整个文件。</translation>
    </message>
    <message>
        <source>Stop Digest</source>
        <translation>停止通读</translation>
    </message>
    <message>
        <source>The title and author could not be saved.</source>
        <translation>无法保存书名和作者。</translation>
    </message>
    <message>
        <source>The cover could not be saved: %1</source>
        <translation>无法保存封面：%1</translation>
    </message>
    <message>
        <source>The books of the earlier account could not all be added to your library. They are still on this computer.</source>
        <translation>之前账户的书未能全部添加到你的书库，它们仍在这台电脑上。</translation>
    </message>
</context>
<context>
    <name>folivo::LibraryFilterPanel</name>
    <message>
        <source>Filter &amp; Sort</source>
        <translation>筛选与排序</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>显示方式</translation>
    </message>
    <message>
        <source>Grid</source>
        <translation>网格</translation>
    </message>
    <message>
        <source>List</source>
        <translation>列表</translation>
    </message>
    <message>
        <source>Sort</source>
        <translation>排序</translation>
    </message>
    <message>
        <source>Reading Progress</source>
        <translation>阅读进度</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>格式</translation>
    </message>
    <message>
        <source>All</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>Digest Status</source>
        <translation>通读状态</translation>
    </message>
</context>
<context>
    <name>folivo::LibraryNoticeBar</name>
    <message>
        <source>View</source>
        <translation>查看</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>folivo::LibrarySearchPanel</name>
    <message>
        <source>Search all files</source>
        <translation>搜索所有文件</translation>
    </message>
    <message>
        <source>%1 files, %2+ results</source>
        <translation>%1个文件，%2+条结果</translation>
    </message>
    <message>
        <source>%1 files, %2 results</source>
        <translation>%1个文件，%2条结果</translation>
    </message>
    <message>
        <source>View all in this file</source>
        <translation>查看此文件中的全部结果</translation>
    </message>
    <message>
        <source>View all in %1</source>
        <translation>查看%1中的全部结果</translation>
    </message>
    <message>
        <source>Type to search across all files</source>
        <translation>输入内容，在所有文件中搜索</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Discussion</source>
        <translation>讨论</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>正文</translation>
    </message>
    <message>
        <source>Chapters</source>
        <translation>章节</translation>
    </message>
    <message>
        <source>Search full text once digested</source>
        <translation>通读完成后可搜索全文</translation>
    </message>
    <message>
        <source>Searching all files</source>
        <translation>正在搜索所有文件</translation>
    </message>
    <message>
        <source>No Results</source>
        <translation>无结果</translation>
    </message>
</context>
<context>
    <name>folivo::LibrarySelectionBar</name>
    <message>
        <source>Selection</source>
        <translation>选择栏</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Selected %1</source>
        <translation>已选%1项</translation>
    </message>
    <message>
        <source>Deselect All</source>
        <translation>取消全选</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>全选</translation>
    </message>
</context>
<context>
    <name>folivo::LibraryShelfView</name>
    <message>
        <source>Download failed</source>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>Download paused</source>
        <translation>下载已暂停</translation>
    </message>
    <message>
        <source>Downloading</source>
        <translation>正在下载</translation>
    </message>
    <message>
        <source>Downloading, %1%</source>
        <translation>正在下载，%1%</translation>
    </message>
    <message>
        <source>In the cloud</source>
        <translation>在云端</translation>
    </message>
    <message>
        <source>Library</source>
        <translation>书库</translation>
    </message>
    <message>
        <source>More</source>
        <translation>更多</translation>
    </message>
    <message>
        <source>Pending sync conflict</source>
        <translation>同步冲突待处理</translation>
    </message>
</context>
<context>
    <name>folivo::LibraryTopBar</name>
    <message>
        <source>Import</source>
        <translation>导入</translation>
    </message>
    <message>
        <source>Import Books</source>
        <translation>导入书籍</translation>
    </message>
    <message>
        <source>Import Books…</source>
        <translation>导入书籍…</translation>
    </message>
    <message>
        <source>Show All Books</source>
        <translation>显示全部书籍</translation>
    </message>
    <message>
        <source>Favorites</source>
        <translation>收藏</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>Find in Library</source>
        <translation>在书库中查找</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>筛选</translation>
    </message>
    <message>
        <source>Filter &amp; Sort</source>
        <translation>筛选与排序</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>All</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>Update to v%1</source>
        <translation>更新到 v%1</translation>
    </message>
    <message>
        <source>Check for Updates</source>
        <translation>检查更新</translation>
    </message>
</context>
<context>
    <name>folivo::LibraryView</name>
    <message>
        <source>Add Books</source>
        <translation>添加书籍</translation>
    </message>
    <message>
        <source>All</source>
        <translation>全部</translation>
    </message>
</context>
<context>
    <name>folivo::LicenseDetailView</name>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>License</source>
        <translation>许可证</translation>
    </message>
    <message>
        <source>Homepage</source>
        <translation>主页</translation>
    </message>
    <message>
        <source>Full License Text</source>
        <translation>完整许可证文本</translation>
    </message>
</context>
<context>
    <name>folivo::LicensesView</name>
    <message>
        <source>Libraries</source>
        <translation>库</translation>
    </message>
    <message>
        <source>Font</source>
        <translation>字体</translation>
    </message>
    <message>
        <source>Models</source>
        <translation>模型</translation>
    </message>
    <message>
        <source>Icons</source>
        <translation>图标</translation>
    </message>
    <message>
        <source>Open Source Licenses</source>
        <translation>开源许可</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Folivo is built on the open source projects listed below. Thanks to every author for their contribution.</source>
        <translation>Folivo 基于以下开源项目构建。感谢每一位作者的贡献。</translation>
    </message>
</context>
<context>
    <name>folivo::LivoDialogView</name>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>folivo::LoginSheet</name>
    <message>
        <source>Link Email</source>
        <translation>绑定邮箱</translation>
    </message>
    <message>
        <source>Sign In</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>The reading app that learns how you read.</source>
        <translation>懂你阅读方式的阅读应用。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>folivo::MainWindow</name>
    <message>
        <source>Sync Reading Progress</source>
        <translation>同步阅读进度</translation>
    </message>
    <message>
        <source>Go to</source>
        <translation>前往</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>忽略</translation>
    </message>
</context>
<context>
    <name>folivo::MarkdownCodeView</name>
    <message>
        <source>Code</source>
        <translation>代码</translation>
    </message>
</context>
<context>
    <name>folivo::MarkdownTableView</name>
    <message>
        <source>Table</source>
        <translation>表格</translation>
    </message>
</context>
<context>
    <name>folivo::MessageActionRow</name>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Like</source>
        <translation>赞</translation>
    </message>
    <message>
        <source>Dislike</source>
        <translation>踩</translation>
    </message>
    <message>
        <source>Regenerate</source>
        <translation>重新生成</translation>
    </message>
</context>
<context>
    <name>folivo::MessageListView</name>
    <message>
        <source>Conversation</source>
        <translation>对话</translation>
    </message>
</context>
<context>
    <name>folivo::MessageRow</name>
    <message>
        <source>Try Again</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Question</source>
        <translation>提问</translation>
    </message>
    <message>
        <source>Edit question</source>
        <translation>编辑提问</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>发送</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>编辑</translation>
    </message>
    <message>
        <source>Answer</source>
        <translation>回答</translation>
    </message>
    <message>
        <source>Folivo</source>
        <translation>Folivo</translation>
    </message>
    <message>
        <source>AI Reply: </source>
        <translation>AI 回复：</translation>
    </message>
    <message>
        <source>Web sources:</source>
        <translation>网页来源：</translation>
    </message>
    <message>
        <source>Re-edit</source>
        <translation>重新编辑</translation>
    </message>
</context>
<context>
    <name>folivo::NotificationPrimerBanner</name>
    <message>
        <source>Get notified when reading is done?</source>
        <translation>通读完成时通知你？</translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation>以后再说</translation>
    </message>
    <message>
        <source>Turn On</source>
        <translation>开启</translation>
    </message>
</context>
<context>
    <name>folivo::NotificationSettingsContent</name>
    <message>
        <source>Notifications</source>
        <translation>通知</translation>
    </message>
    <message>
        <source>Allow Notifications</source>
        <translation>允许通知</translation>
    </message>
    <message>
        <source>This device only.</source>
        <translation>仅限本设备。</translation>
    </message>
    <message>
        <source>Digest Complete</source>
        <translation>通读完成</translation>
    </message>
    <message>
        <source>When it&apos;s ready to discuss</source>
        <translation>可以讨论时</translation>
    </message>
    <message>
        <source>Digest Failed</source>
        <translation>通读失败</translation>
    </message>
    <message>
        <source>When it needs your action</source>
        <translation>需要你处理时</translation>
    </message>
    <message>
        <source>Content</source>
        <translation>内容</translation>
    </message>
    <message>
        <source>Only on the device that started the digest.</source>
        <translation>仅在发起通读的设备上。</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>声音</translation>
    </message>
    <message>
        <source>Desktop Notifications</source>
        <translation>桌面通知</translation>
    </message>
    <message>
        <source>Alert Style</source>
        <translation>提醒样式</translation>
    </message>
</context>
<context>
    <name>folivo::NotificationSettingsModel</name>
    <message>
        <source>Allowed</source>
        <translation>已允许</translation>
    </message>
    <message>
        <source>Unavailable</source>
        <translation>不可用</translation>
    </message>
    <message>
        <source>How notifications appear, their sound and Do Not Disturb are set in your desktop&apos;s own notification settings.</source>
        <translation>通知的显示方式、声音和勿扰模式在桌面自身的通知设置中调整。</translation>
    </message>
    <message>
        <source>No notification service is running on this desktop, so Folivo can&apos;t show notifications.</source>
        <translation>此桌面没有运行通知服务，因此 Folivo 无法显示通知。</translation>
    </message>
</context>
<context>
    <name>folivo::OpenArguments</name>
    <message>
        <source>This link cannot be opened.</source>
        <translation>无法打开此链接。</translation>
    </message>
    <message>
        <source>The file does not exist.</source>
        <translation>文件不存在。</translation>
    </message>
    <message>
        <source>A folder cannot be opened as a book.</source>
        <translation>文件夹不能作为书打开。</translation>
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
    <name>folivo::PdfAllPagesGridCell</name>
    <message>
        <source>Page %1</source>
        <translation>第%1页</translation>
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
    <name>folivo::PdfLayoutView</name>
    <message>
        <source>Paging Mode</source>
        <translation>翻页方式</translation>
    </message>
    <message>
        <source>Scroll</source>
        <translation>滚动</translation>
    </message>
    <message>
        <source>Flip Pages</source>
        <translation>翻页</translation>
    </message>
    <message>
        <source>Two Pages</source>
        <translation>双页</translation>
    </message>
    <message>
        <source>Dark Reading</source>
        <translation>深色阅读</translation>
    </message>
</context>
<context>
    <name>folivo::PdfPageStripPicker</name>
    <message>
        <source>Page %1</source>
        <translation>第%1页</translation>
    </message>
    <message>
        <source>Ask about</source>
        <translation>就这些页面提问</translation>
    </message>
    <message>
        <source>Remove attachment</source>
        <translation>移除附件</translation>
    </message>
    <message>
        <source>Tap pages to add or remove (up to 10)</source>
        <translation>点按页面以添加或移除（最多10页）</translation>
    </message>
</context>
<context>
    <name>folivo::PdfTOCRow</name>
    <message>
        <source>%1, page %2</source>
        <translation>%1，第%2页</translation>
    </message>
</context>
<context>
    <name>folivo::PdfTOCView</name>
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
    <name>folivo::PdfView</name>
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
    <name>folivo::QuoteAnchorBlock</name>
    <message>
        <source>Jump to source</source>
        <translation>跳转到原文</translation>
    </message>
</context>
<context>
    <name>folivo::ReaderAreaView</name>
    <message>
        <source>Reader</source>
        <translation>阅读器</translation>
    </message>
    <message>
        <source>Back to Library</source>
        <translation>返回书库</translation>
    </message>
    <message>
        <source>Previous Page</source>
        <translation>上一页</translation>
    </message>
    <message>
        <source>Next Page</source>
        <translation>下一页</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>Chapters</source>
        <translation>章节</translation>
    </message>
    <message>
        <source>View Contents</source>
        <translation>查看目录</translation>
    </message>
    <message>
        <source>All Pages</source>
        <translation>全部页面</translation>
    </message>
    <message>
        <source>View all pages</source>
        <translation>查看全部页面</translation>
    </message>
    <message>
        <source>Text Size &amp; Appearance</source>
        <translation>字号与外观</translation>
    </message>
    <message>
        <source>Set Text Size &amp; Appearance</source>
        <translation>设置字号与外观</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>Search file contents</source>
        <translation>搜索文件内容</translation>
    </message>
    <message>
        <source>Bookmarks</source>
        <translation>书签</translation>
    </message>
    <message>
        <source>Add Bookmark</source>
        <translation>添加书签</translation>
    </message>
    <message>
        <source>Toggle AI Q&amp;A Panel</source>
        <translation>显示或隐藏 AI 问答面板</translation>
    </message>
    <message>
        <source>Discussion</source>
        <translation>讨论</translation>
    </message>
    <message>
        <source>Full Screen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>Close Discussion</source>
        <translation>关闭讨论</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Resize Discussion</source>
        <translation>调整讨论区大小</translation>
    </message>
    <message>
        <source>Cannot open this book</source>
        <translation>无法打开此书</translation>
    </message>
    <message>
        <source>Cannot find local PDF file</source>
        <translation>找不到本地 PDF 文件</translation>
    </message>
    <message>
        <source>Please try importing the file again</source>
        <translation>请尝试重新导入该文件</translation>
    </message>
    <message>
        <source>%1 / %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message>
        <source>Page %1 of %2</source>
        <translation>第%1页，共%2页</translation>
    </message>
    <message>
        <source>Remove Bookmark</source>
        <translation>移除书签</translation>
    </message>
    <message>
        <source>Hide AI Panel</source>
        <translation>隐藏 AI 面板</translation>
    </message>
    <message>
        <source>Show AI Panel</source>
        <translation>显示 AI 面板</translation>
    </message>
    <message>
        <source>Hide Discussion Panel</source>
        <translation>隐藏讨论面板</translation>
    </message>
    <message>
        <source>Show Discussion Panel</source>
        <translation>显示讨论面板</translation>
    </message>
</context>
<context>
    <name>folivo::ReaderCommands</name>
    <message>
        <source>Zoom In</source>
        <translation>放大</translation>
    </message>
    <message>
        <source>Zoom Out</source>
        <translation>缩小</translation>
    </message>
    <message>
        <source>Actual Size / Fit Width</source>
        <translation>实际大小 / 适合宽度</translation>
    </message>
    <message>
        <source>Focus Discussion Field</source>
        <translation>转到讨论输入框</translation>
    </message>
    <message>
        <source>Toggle Bookmark</source>
        <translation>添加或移除书签</translation>
    </message>
    <message>
        <source>Back to Library</source>
        <translation>返回书库</translation>
    </message>
    <message>
        <source>Import Books…</source>
        <translation>导入书籍…</translation>
    </message>
    <message>
        <source>Find…</source>
        <translation>查找…</translation>
    </message>
    <message>
        <source>Find Next</source>
        <translation>查找下一个</translation>
    </message>
    <message>
        <source>Find Previous</source>
        <translation>查找上一个</translation>
    </message>
    <message>
        <source>Display As</source>
        <translation>显示方式</translation>
    </message>
    <message>
        <source>Reading Progress</source>
        <translation>阅读进度</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>外观</translation>
    </message>
    <message>
        <source>Contents &amp; Navigation</source>
        <translation>目录与导航</translation>
    </message>
    <message>
        <source>Show / Hide Discussion Panel</source>
        <translation>显示 / 隐藏讨论面板</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>检查更新…</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>设置…</translation>
    </message>
    <message>
        <source>Keyboard Shortcuts</source>
        <translation>键盘快捷键</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>官方网站</translation>
    </message>
    <message>
        <source>Contact Us</source>
        <translation>联系我们</translation>
    </message>
</context>
<context>
    <name>folivo::ReaderContentsPopover</name>
    <message>
        <source>Chapters</source>
        <translation>章节</translation>
    </message>
    <message>
        <source>Bookmarks</source>
        <translation>书签</translation>
    </message>
    <message>
        <source>Contents</source>
        <translation>目录</translation>
    </message>
    <message>
        <source>Page %1</source>
        <translation>第%1页</translation>
    </message>
</context>
<context>
    <name>folivo::ReaderDiscussionButton</name>
    <message>
        <source>Discussion</source>
        <translation>讨论</translation>
    </message>
    <message>
        <source>Digest Ready</source>
        <translation>已通读</translation>
    </message>
    <message>
        <source>Not Ready</source>
        <translation>未通读</translation>
    </message>
</context>
<context>
    <name>folivo::ReaderFontPanel</name>
    <message>
        <source>Selected</source>
        <translation>已选择</translation>
    </message>
    <message>
        <source>Downloading %1</source>
        <translation>正在下载 %1</translation>
    </message>
    <message>
        <source>Download %1</source>
        <translation>下载 %1</translation>
    </message>
    <message>
        <source>Font</source>
        <translation>字体</translation>
    </message>
    <message>
        <source>Font download problem</source>
        <translation>字体下载问题</translation>
    </message>
</context>
<context>
    <name>folivo::ReaderFontSizeControl</name>
    <message>
        <source>Text Size</source>
        <translation>字号</translation>
    </message>
    <message>
        <source>Decrease Text Size</source>
        <translation>减小字号</translation>
    </message>
    <message>
        <source>Increase Text Size</source>
        <translation>增大字号</translation>
    </message>
</context>
<context>
    <name>folivo::ReaderFontSizeTrack</name>
    <message>
        <source>Text Size</source>
        <translation>字号</translation>
    </message>
</context>
<context>
    <name>folivo::ReaderPanelHeader</name>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
</context>
<context>
    <name>folivo::ReaderTextSizePopover</name>
    <message>
        <source>Text Size &amp; Appearance</source>
        <translation>字号与外观</translation>
    </message>
</context>
<context>
    <name>folivo::RecentlyDeletedModel</name>
    <message>
        <source>Couldn&apos;t restore this book. Try again.</source>
        <translation>无法恢复此书，请重试。</translation>
    </message>
    <message>
        <source>Books stay here for 7 days.</source>
        <translation>书籍会在这里保留7天。</translation>
    </message>
    <message>
        <source>Each book stays here for the remaining days shown.</source>
        <translation>每本书会在这里保留所显示的剩余天数。</translation>
    </message>
    <message>
        <source>Books stay here for 7 days, or as long as your account keeps them.</source>
        <translation>书籍会在这里保留7天；账户中的书籍会保留到账户清除为止。</translation>
    </message>
</context>
<context>
    <name>folivo::RecentlyDeletedView</name>
    <message>
        <source>Recently Deleted</source>
        <translation>最近删除</translation>
    </message>
    <message>
        <source>Books stay here for 7 days.</source>
        <translation>书籍会在这里保留7天。</translation>
    </message>
    <message>
        <source>Recently Deleted Books</source>
        <translation>最近删除的书籍</translation>
    </message>
    <message>
        <source>No Recently Deleted Books</source>
        <translation>没有最近删除的书籍</translation>
    </message>
    <message>
        <source>Restore All</source>
        <translation>全部恢复</translation>
    </message>
    <message>
        <source>Permanently Delete All</source>
        <translation>全部永久删除</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Remaining days: </source>
        <translation>剩余天数：</translation>
    </message>
    <message>
        <source>Restoring…</source>
        <translation>正在恢复…</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>恢复</translation>
    </message>
    <message>
        <source>Permanently Delete</source>
        <translation>永久删除</translation>
    </message>
    <message>
        <source>Permanently delete these books?</source>
        <translation>要永久删除这些书吗？</translation>
    </message>
    <message>
        <source>This cannot be undone.</source>
        <translation>此操作无法撤销。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>folivo::ReferencesBlock</name>
    <message>
        <source>References</source>
        <translation>参考来源</translation>
    </message>
</context>
<context>
    <name>folivo::ReflowReaderView</name>
    <message>
        <source>Page scrubber</source>
        <translation>页面滑块</translation>
    </message>
    <message>
        <source>Reader</source>
        <translation>阅读器</translation>
    </message>
</context>
<context>
    <name>folivo::ReflowScreenPicker</name>
    <message>
        <source>Current screen</source>
        <translation>当前屏</translation>
    </message>
    <message>
        <source>Screen %1</source>
        <translation>第%1屏</translation>
    </message>
    <message>
        <source>Tap screens to add or remove (up to 10)</source>
        <translation>点按屏幕以添加或移除（最多10屏）</translation>
    </message>
    <message>
        <source>Available in page-turning mode</source>
        <translation>仅在翻页模式下可用</translation>
    </message>
</context>
<context>
    <name>folivo::ReflowTOCView</name>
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
    <name>folivo::SearchCapsuleView</name>
    <message>
        <source>Search highlights</source>
        <translation>搜索高亮</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation>上一个</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>下一个</translation>
    </message>
    <message>
        <source>Close highlights</source>
        <translation>关闭高亮</translation>
    </message>
    <message>
        <source>%1/%2</source>
        <translation>%1/%2</translation>
    </message>
    <message>
        <source>Search for %1</source>
        <translation>搜索 %1</translation>
    </message>
</context>
<context>
    <name>folivo::SearchHistoryList</name>
    <message>
        <source>Recent Searches</source>
        <translation>最近搜索</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Clear Recent Searches</source>
        <translation>清除最近搜索</translation>
    </message>
    <message>
        <source>Remove %1 from recent searches</source>
        <translation>从最近搜索中移除 %1</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
</context>
<context>
    <name>folivo::SearchHitRow</name>
    <message>
        <source>Me</source>
        <translation>我</translation>
    </message>
    <message>
        <source>Scanned page OCR text</source>
        <translation>扫描页的 OCR 文字</translation>
    </message>
</context>
<context>
    <name>folivo::SearchInputBar</name>
    <message>
        <source>In this file...</source>
        <translation>在此文件中…</translation>
    </message>
    <message>
        <source>In all files...</source>
        <translation>在所有文件中…</translation>
    </message>
    <message>
        <source>Search in this file</source>
        <translation>在此文件中搜索</translation>
    </message>
    <message>
        <source>Search in all files</source>
        <translation>在所有文件中搜索</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>This File</source>
        <translation>此文件</translation>
    </message>
    <message>
        <source>All Files</source>
        <translation>所有文件</translation>
    </message>
    <message>
        <source>Escape closes the search</source>
        <translation>按 Esc 关闭搜索</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>folivo::SearchResultsView</name>
    <message>
        <source>Search results</source>
        <translation>搜索结果</translation>
    </message>
</context>
<context>
    <name>folivo::SearchSidebarPanel</name>
    <message>
        <source>Search in this book</source>
        <translation>在此书中搜索</translation>
    </message>
    <message>
        <source>Previous Match</source>
        <translation>上一个匹配</translation>
    </message>
    <message>
        <source>Next Match</source>
        <translation>下一个匹配</translation>
    </message>
    <message>
        <source>Search full text once digested</source>
        <translation>通读完成后可搜索全文</translation>
    </message>
    <message>
        <source>Searching</source>
        <translation>正在搜索</translation>
    </message>
    <message>
        <source>No Results</source>
        <translation>无结果</translation>
    </message>
    <message>
        <source>Discussion</source>
        <translation>讨论</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>正文</translation>
    </message>
    <message>
        <source>Chapters</source>
        <translation>章节</translation>
    </message>
    <message>
        <source>Text %1/%2+</source>
        <translation>正文 %1/%2+</translation>
    </message>
    <message>
        <source>Text %1/%2</source>
        <translation>正文 %1/%2</translation>
    </message>
</context>
<context>
    <name>folivo::SearchTypeSwitcher</name>
    <message>
        <source>Result kinds</source>
        <translation>结果类型</translation>
    </message>
</context>
<context>
    <name>folivo::SectionPager</name>
    <message>
        <source>Previous Page</source>
        <translation>上一页</translation>
    </message>
    <message>
        <source>Page %1 / %2</source>
        <translation>第%1页 / 共%2页</translation>
    </message>
    <message>
        <source>Next Page</source>
        <translation>下一页</translation>
    </message>
</context>
<context>
    <name>folivo::SendOrStopButtonMac</name>
    <message>
        <source>Stop Generating</source>
        <translation>停止生成</translation>
    </message>
    <message>
        <source>Stop generating AI reply</source>
        <translation>停止生成 AI 回复</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>发送</translation>
    </message>
    <message>
        <source>Send Current Question</source>
        <translation>发送当前问题</translation>
    </message>
    <message>
        <source>Send Question</source>
        <translation>发送问题</translation>
    </message>
</context>
<context>
    <name>folivo::SessionStore</name>
    <message>
        <source>No keyring is available on this computer, so Folivo cannot keep your sign-in. You are signed in until Folivo quits; next time you will need to sign in again.</source>
        <translation>此电脑上没有可用的密钥环，Folivo 无法保存你的登录。在 Folivo 退出前你都保持登录，下次需要重新登录。</translation>
    </message>
    <message>
        <source>Login failed. Please try again later.</source>
        <translation>登录失败，请稍后再试。</translation>
    </message>
    <message>
        <source>Folivo could not remove your sign-in from the keyring. You are signed out, and Folivo will not use the stored sign-in again.</source>
        <translation>Folivo 无法从密钥环中移除你的登录信息。你已退出登录，Folivo 不会再使用已保存的登录信息。</translation>
    </message>
    <message>
        <source>Your account was deleted on another device, so you were signed out. Its books on this computer are in your library here, and the account you sign in to next takes them in.</source>
        <translation>你的账户已在另一台设备上删除，因此你已退出登录。它在这台电脑上的书都在这里的书库中，你下次登录的账户会把它们一并收入。</translation>
    </message>
    <message>
        <source>You were signed out. Sign in again and cloud tasks resume on their own. Your local files are still here.</source>
        <translation>你已退出登录。重新登录后，云端任务会自动继续。你的本地文件仍在。</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsAboutPage</name>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Check for Updates</source>
        <translation>检查更新</translation>
    </message>
    <message>
        <source>What&apos;s New</source>
        <translation>新功能</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Send Feedback</source>
        <translation>发送反馈</translation>
    </message>
    <message>
        <source>User ID</source>
        <translation>用户 ID</translation>
    </message>
    <message>
        <source>Share it when contacting support</source>
        <translation>联系客服时请提供</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>支持</translation>
    </message>
    <message>
        <source>Terms of Use</source>
        <translation>使用条款</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>隐私政策</translation>
    </message>
    <message>
        <source>Report Copyright</source>
        <translation>版权投诉</translation>
    </message>
    <message>
        <source>Open Source Licenses</source>
        <translation>开源许可</translation>
    </message>
    <message>
        <source>Legal</source>
        <translation>法律</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsAboutPageModel</name>
    <message>
        <source>Version %1 (%2)</source>
        <translation>版本 %1（%2）</translation>
    </message>
    <message>
        <source>New Version Available</source>
        <translation>有新版本可用</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>立即更新</translation>
    </message>
    <message>
        <source>Check Now</source>
        <translation>立即检查</translation>
    </message>
    <message>
        <source>Checking…</source>
        <translation>正在检查…</translation>
    </message>
    <message>
        <source>Up to date</source>
        <translation>已是最新版本</translation>
    </message>
    <message>
        <source>New version available %1</source>
        <translation>有新版本可用 %1</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>已复制</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsAccountPage</name>
    <message>
        <source>Account</source>
        <translation>账户</translation>
    </message>
    <message>
        <source>Retrieving account info…</source>
        <translation>正在获取账户信息…</translation>
    </message>
    <message>
        <source>Link Email</source>
        <translation>绑定邮箱</translation>
    </message>
    <message>
        <source>Signed In As</source>
        <translation>当前登录</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>Not signed in</source>
        <translation>未登录</translation>
    </message>
    <message>
        <source>Records stay on this device</source>
        <translation>记录保留在此设备上</translation>
    </message>
    <message>
        <source>Manage</source>
        <translation>管理</translation>
    </message>
    <message>
        <source>Manage Shared Links</source>
        <translation>管理共享链接</translation>
    </message>
    <message>
        <source>Shared Links</source>
        <translation>共享链接</translation>
    </message>
    <message>
        <source>Sharing</source>
        <translation>共享</translation>
    </message>
    <message>
        <source>Discussion links others can open.</source>
        <translation>他人可以打开的讨论链接。</translation>
    </message>
    <message>
        <source>Log Out</source>
        <translation>退出登录</translation>
    </message>
    <message>
        <source>Erases cloud memory and chats permanently.</source>
        <translation>永久清除云端记忆和对话。</translation>
    </message>
    <message>
        <source>Logging out</source>
        <translation>正在退出登录</translation>
    </message>
    <message>
        <source>Deleting</source>
        <translation>正在删除</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsAccountPageModel</name>
    <message>
        <source>Signed in with Email</source>
        <translation>已通过邮箱登录</translation>
    </message>
    <message>
        <source>Signed in with Apple</source>
        <translation>已通过 Apple 登录</translation>
    </message>
    <message>
        <source>Delete Account</source>
        <translation>删除账户</translation>
    </message>
    <message>
        <source>Clear All Data</source>
        <translation>清除所有数据</translation>
    </message>
    <message>
        <source>Delete account?</source>
        <translation>删除账户？</translation>
    </message>
    <message>
        <source>Clear all data?</source>
        <translation>清除所有数据？</translation>
    </message>
    <message>
        <source>This will permanently and irreversibly clear your Memory and chat history on the server. (Your own files are not affected.)</source>
        <translation>这将永久且不可恢复地清除你在服务器上的记忆和聊天记录。（你自己的文件不受影响。）</translation>
    </message>
    <message>
        <source>Couldn&apos;t delete the account</source>
        <translation>无法删除账户</translation>
    </message>
    <message>
        <source>Couldn&apos;t clear the data</source>
        <translation>无法清除数据</translation>
    </message>
    <message>
        <source>Nothing was deleted — your account and data are still there. Check your connection and try again.</source>
        <translation>未删除任何内容——你的账户和数据仍在。请检查网络连接后重试。</translation>
    </message>
    <message>
        <source>Your books stay in the library on this computer. Their copies in the cloud, and the reading progress, bookmarks and discussions synced with the account, are deleted with it; your other devices can no longer download them.</source>
        <translation>你的书籍仍保留在这台电脑的书库中。它们在云端的副本，以及与账户同步的阅读进度、书签和讨论，将随账户一并删除；你的其他设备将无法再下载它们。</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsAppearancePage</name>
    <message>
        <source>Appearance</source>
        <translation>外观</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>主题</translation>
    </message>
    <message>
        <source>App Language</source>
        <translation>应用语言</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Takes effect after restart.</source>
        <translation>重启后生效。</translation>
    </message>
    <message>
        <source>Smaller</source>
        <translation>更小</translation>
    </message>
    <message>
        <source>Larger</source>
        <translation>更大</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>Reset Font Size</source>
        <translation>重置字号</translation>
    </message>
    <message>
        <source>Font Size</source>
        <translation>字号</translation>
    </message>
    <message>
        <source>AI Answers</source>
        <translation>AI 回答</translation>
    </message>
    <message>
        <source>**Core Insight**: Action and knowledge are one.
- Practice makes true understanding.
- Experience refines knowledge.</source>
        <translation>**核心洞见**：知行合一。
- 实践带来真正的理解。
- 经验让认识更精进。</translation>
    </message>
    <message>
        <source>Current theme</source>
        <translation>当前主题</translation>
    </message>
    <message>
        <source>Font size %1</source>
        <translation>字号 %1</translation>
    </message>
    <message>
        <source>Answer Preview</source>
        <translation>回答预览</translation>
    </message>
    <message>
        <source>Restart Folivo?</source>
        <translation>重启 Folivo？</translation>
    </message>
    <message>
        <source>The interface language will take effect after restarting.</source>
        <translation>界面语言将在重启后生效。</translation>
    </message>
    <message>
        <source>Restart Now</source>
        <translation>立即重启</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>稍后</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsDigestPage</name>
    <message>
        <source>Digest</source>
        <translation>通读</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsMemoryPage</name>
    <message>
        <source>AI</source>
        <translation>AI</translation>
    </message>
    <message>
        <source>Extended answers</source>
        <translation>拓展回答</translation>
    </message>
    <message>
        <source>When on, new chats use Extended answers by default. You can still turn it off in + for a single chat.</source>
        <translation>开启后，新对话默认使用拓展回答。你仍可在单个对话的 + 中关闭。</translation>
    </message>
    <message>
        <source>Answers</source>
        <translation>回答</translation>
    </message>
    <message>
        <source>Remember My Reading</source>
        <translation>记住我的阅读</translation>
    </message>
    <message>
        <source>Remembers your reading and chats across files.</source>
        <translation>跨文件记住你的阅读和对话。</translation>
    </message>
    <message>
        <source>Memory</source>
        <translation>记忆</translation>
    </message>
    <message>
        <source>Clear All Memory</source>
        <translation>清除所有记忆</translation>
    </message>
    <message>
        <source>Permanently clears cloud memory.</source>
        <translation>永久清除云端记忆。</translation>
    </message>
    <message>
        <source>Clearing</source>
        <translation>正在清除</translation>
    </message>
    <message>
        <source>Clear all memory?</source>
        <translation>清除所有记忆？</translation>
    </message>
    <message>
        <source>All cloud memory will be permanently deleted.</source>
        <translation>所有云端记忆都将被永久删除。</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsPage</name>
    <message>
        <source>Account</source>
        <translation>账户</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>外观</translation>
    </message>
    <message>
        <source>Storage &amp; Sync</source>
        <translation>存储与同步</translation>
    </message>
    <message>
        <source>AI</source>
        <translation>AI</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Privacy</source>
        <translation>隐私</translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation>通知</translation>
    </message>
    <message>
        <source>Digest</source>
        <translation>通读</translation>
    </message>
    <message>
        <source>Cloud Storage</source>
        <translation>云存储</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsPrivacyPage</name>
    <message>
        <source>Privacy</source>
        <translation>隐私</translation>
    </message>
    <message>
        <source>AI Data Sharing</source>
        <translation>AI 数据共享</translation>
    </message>
    <message>
        <source>Required for AI chat. Never used for training.</source>
        <translation>AI 对话所必需。绝不用于训练。</translation>
    </message>
    <message>
        <source>Help Improve Folivo</source>
        <translation>帮助改进 Folivo</translation>
    </message>
    <message>
        <source>Sends anonymous usage and crash data.</source>
        <translation>发送匿名使用数据和崩溃数据。</translation>
    </message>
    <message>
        <source>Data</source>
        <translation>数据</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsPrivacyPageModel</name>
    <message>
        <source>Couldn&apos;t update AI Data Sharing</source>
        <translation>无法更新 AI 数据共享</translation>
    </message>
    <message>
        <source>The change didn&apos;t go through, so the setting is unchanged. Check your connection and try again.</source>
        <translation>更改未生效，设置保持不变。请检查网络连接后重试。</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsSidebar</name>
    <message>
        <source>A new version is available</source>
        <translation>有新版本可用</translation>
    </message>
    <message>
        <source>Settings pages</source>
        <translation>设置页面</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsStoragePage</name>
    <message>
        <source>Storage &amp; Sync</source>
        <translation>存储与同步</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsStoragePageModel</name>
    <message>
        <source>Sign in to use cloud storage.</source>
        <translation>请登录后使用云存储。</translation>
    </message>
    <message>
        <source>Checking cloud storage…</source>
        <translation>正在检查云存储…</translation>
    </message>
    <message>
        <source>Cloud storage is currently unavailable.</source>
        <translation>云存储当前不可用。</translation>
    </message>
    <message>
        <source>A few discussions are too large and stay on this device only.</source>
        <translation>少数讨论过大，仅保留在此设备上。</translation>
    </message>
    <message>
        <source>Over-quota files are kept until %1. After that, the cloud files listed here are cleared. Downloaded copies stay.</source>
        <extracomment>%1 is the end of the grace period exactly as the service sends it.</extracomment>
        <translation>超出配额的文件将保留至 %1。之后，此处列出的云端文件将被清除，已下载的副本会保留。</translation>
    </message>
    <message>
        <source>Couldn&apos;t turn on cloud sync. Try again later.</source>
        <translation>无法开启云同步，请稍后再试。</translation>
    </message>
    <message>
        <source>Couldn&apos;t pause cloud sync. Try again later.</source>
        <translation>无法暂停云同步，请稍后再试。</translation>
    </message>
    <message>
        <source>Couldn&apos;t save the keep list. Check your space or try again later.</source>
        <translation>无法保存保留列表。请检查空间或稍后再试。</translation>
    </message>
</context>
<context>
    <name>folivo::SettingsWindow</name>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Close settings panel</source>
        <translation>关闭设置面板</translation>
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
            <numerusform>%n轮问答</numerusform>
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
    <message numerus="yes">
        <source>%n new questions added since. The link still shows the %1 from when it was shared.</source>
        <translation>
            <numerusform>此后新增了%n个问题。链接仍显示分享时的%1个。</numerusform>
        </translation>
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
<context>
    <name>folivo::ShareDestinations</name>
    <message>
        <source>Send to</source>
        <translation>发送到</translation>
    </message>
</context>
<context>
    <name>folivo::ShareLinkSheet</name>
    <message>
        <source>Share this discussion</source>
        <translation>分享此讨论</translation>
    </message>
    <message>
        <source>Anyone with the link can view these questions, answers, and book title. Your name will not be shown.</source>
        <translation>任何拥有链接的人都可以查看这些问答和书名。你的名字不会显示。</translation>
    </message>
    <message>
        <source>Link copied</source>
        <translation>链接已复制</translation>
    </message>
</context>
<context>
    <name>folivo::ShareLinkSheetModel</name>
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
    <name>folivo::ShareSheetChrome</name>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
</context>
<context>
    <name>folivo::SharedLinksModel</name>
    <message>
        <source>《%1》· %2</source>
        <translation>《%1》· %2</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>已复制</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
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
        <source>Delete link</source>
        <translation>删除链接</translation>
    </message>
    <message>
        <source>Delete all shared links?</source>
        <translation>删除所有分享链接？</translation>
    </message>
    <message>
        <source>All shared links will become inaccessible.</source>
        <translation>所有分享链接都将无法再访问。</translation>
    </message>
    <message>
        <source>Delete all shared links</source>
        <translation>删除所有分享链接</translation>
    </message>
</context>
<context>
    <name>folivo::SharedLinksView</name>
    <message>
        <source>Shared links</source>
        <translation>分享链接</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>正在加载</translation>
    </message>
    <message>
        <source>No shared links</source>
        <translation>没有分享链接</translation>
    </message>
    <message>
        <source>Tap the share icon in the discussion panel to create a public link.</source>
        <translation>在讨论面板中点按分享图标，即可创建公开链接。</translation>
    </message>
    <message>
        <source>Anyone with the link can view these conversations. Once deleted, the link will show &quot;This shared conversation has been deleted&quot;. Tap an item to copy the link or delete it.</source>
        <translation>任何拥有链接的人都可以查看这些对话。删除后，链接将显示“此分享对话已被删除”。点按一项即可复制链接或将其删除。</translation>
    </message>
    <message>
        <source>Open link</source>
        <translation>打开链接</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>复制链接</translation>
    </message>
    <message>
        <source>Share…</source>
        <translation>分享…</translation>
    </message>
    <message>
        <source>Delete link</source>
        <translation>删除链接</translation>
    </message>
</context>
<context>
    <name>folivo::SignedInDeviceList</name>
    <message>
        <source>This device</source>
        <translation>此设备</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>移除 %1</translation>
    </message>
</context>
<context>
    <name>folivo::SignedInDevicesModel</name>
    <message>
        <source>now</source>
        <translation>刚刚</translation>
    </message>
    <message>
        <source>in the future</source>
        <translation>将来</translation>
    </message>
    <message numerus="yes">
        <source>%n min. ago</source>
        <translation>
            <numerusform>%n分钟前</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hr. ago</source>
        <translation>
            <numerusform>%n小时前</numerusform>
        </translation>
    </message>
    <message>
        <source>yesterday</source>
        <translation>昨天</translation>
    </message>
    <message numerus="yes">
        <source>%n days ago</source>
        <translation>
            <numerusform>%n天前</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n wk. ago</source>
        <translation>
            <numerusform>%n周前</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n mo. ago</source>
        <translation>
            <numerusform>%n个月前</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n yr. ago</source>
        <translation>
            <numerusform>%n年前</numerusform>
        </translation>
    </message>
    <message>
        <source>Last active %1</source>
        <translation>上次活跃：%1</translation>
    </message>
    <message>
        <source>This device</source>
        <translation>此设备</translation>
    </message>
</context>
<context>
    <name>folivo::SignedInDevicesSettingsView</name>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Signed-in Devices</source>
        <translation>已登录的设备</translation>
    </message>
    <message>
        <source>Remove this device?</source>
        <translation>移除此设备？</translation>
    </message>
    <message>
        <source>That device will be signed out. Its files won&apos;t be deleted. You can sign in again anytime.</source>
        <translation>该设备将退出登录，其文件不会被删除。你可以随时重新登录。</translation>
    </message>
    <message>
        <source>Removed devices sign out and keep their files.</source>
        <translation>被移除的设备会退出登录并保留其文件。</translation>
    </message>
    <message>
        <source>Loading devices</source>
        <translation>正在加载设备</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Removing a device signs it out. Its files stay on it.</source>
        <translation>移除设备会使其退出登录，设备上的文件仍会保留。</translation>
    </message>
</context>
<context>
    <name>folivo::SystemNotifications</name>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
</context>
<context>
    <name>folivo::TongduConfirmDialogModifier</name>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Sign In Required</source>
        <translation>需要登录</translation>
    </message>
    <message>
        <source>Sign in first to use cloud processing.</source>
        <translation>请先登录再使用云端处理。</translation>
    </message>
    <message>
        <source>Vector model upgraded</source>
        <translation>向量模型已升级</translation>
    </message>
    <message>
        <source>The vector model has been upgraded. The original file will be uploaded to the cloud for re-processing, and deleted immediately after completion.</source>
        <translation>向量模型已升级。原文件将上传到云端重新处理，完成后立即删除。</translation>
    </message>
    <message>
        <source>Digest this file?</source>
        <translation>通读此文件？</translation>
    </message>
    <message>
        <source>The original file will be uploaded to the cloud for processing, and will be deleted from the server immediately after completion.</source>
        <translation>原文件将上传到云端处理，完成后会立即从服务器删除。</translation>
    </message>
    <message>
        <source>Agree and Digest</source>
        <translation>同意并通读</translation>
    </message>
    <message>
        <source>Digest Again</source>
        <translation>重新通读</translation>
    </message>
    <message>
        <source>Start Digest</source>
        <translation>开始通读</translation>
    </message>
    <message>
        <source>Maybe Later</source>
        <translation>以后再说</translation>
    </message>
    <message>
        <source>Cloud Processing Failed</source>
        <translation>云端处理失败</translation>
    </message>
</context>
<context>
    <name>folivo::TongduDetailCard</name>
    <message>
        <source>Stop Digest</source>
        <translation>停止通读</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Are you sure you want to cancel digesting this file?</source>
        <translation>确定要取消通读此文件吗？</translation>
    </message>
    <message>
        <source>Stopping discards this cloud processing attempt. You can start the digest again from the beginning whenever you need it.</source>
        <translation>停止会放弃本次云端处理。你可以随时从头重新开始通读。</translation>
    </message>
    <message numerus="yes">
        <source>AI has finished reading all %n pages of this file. Discussions are no longer limited to the current page and any chapter can be referenced.</source>
        <translation>
            <numerusform>AI 已读完此文件全部 %n 页。讨论不再局限于当前页，可以引用任意章节。</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>AI has finished reading all %n pages of this file locally. Discussions are no longer limited to the current page and any chapter can be referenced.</source>
        <translation>
            <numerusform>AI 已在本地读完此文件全部 %n 页。讨论不再局限于当前页，可以引用任意章节。</numerusform>
        </translation>
    </message>
    <message>
        <source>AI has read this whole file. Discussions are no longer limited to the current page — any chapter can be brought in.</source>
        <translation>AI 已读完整个文件。讨论不再局限于当前页——可以引入任意章节。</translation>
    </message>
    <message>
        <source>AI has read this whole file locally. Discussions are no longer limited to the current page — any chapter can be brought in.</source>
        <translation>AI 已在本地读完整个文件。讨论不再局限于当前页——可以引入任意章节。</translation>
    </message>
    <message>
        <source>%1 Digest complete</source>
        <translation>%1 通读完成</translation>
    </message>
    <message>
        <source>Text recognized on-device; minor errors possible</source>
        <translation>文字在本机识别，可能有少量错误</translation>
    </message>
    <message>
        <source>Processed in the cloud — original file deleted after processing</source>
        <translation>已在云端处理——处理完成后原始文件已删除</translation>
    </message>
    <message>
        <source>Done entirely on this computer — your file never left your device</source>
        <translation>完全在这台电脑上完成——你的文件从未离开你的设备</translation>
    </message>
    <message>
        <source>Digesting…</source>
        <translation>正在通读…</translation>
    </message>
    <message>
        <source>Queued</source>
        <translation>排队中</translation>
    </message>
    <message>
        <source>Discuss the whole file once it&apos;s done</source>
        <translation>完成后即可讨论整个文件</translation>
    </message>
</context>
<context>
    <name>folivo::TongduDetailCardView</name>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Digest</source>
        <translation>通读</translation>
    </message>
    <message>
        <source>Digest Ready</source>
        <translation>已通读</translation>
    </message>
    <message>
        <source>Digest progress</source>
        <translation>通读进度</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Digest Failed</source>
        <translation>通读失败</translation>
    </message>
</context>
<context>
    <name>folivo::TrashFiles</name>
    <message>
        <source>Cannot create the folder for %1.</source>
        <translation>无法为 %1 创建文件夹。</translation>
    </message>
    <message>
        <source>“%1” is not a book of this library.</source>
        <translation>“%1”不是此书库中的书。</translation>
    </message>
    <message>
        <source>Cannot write %1.</source>
        <translation>无法写入 %1。</translation>
    </message>
    <message>
        <source>Cannot read %1.</source>
        <translation>无法读取 %1。</translation>
    </message>
    <message>
        <source>The copy of %1 does not match the book&apos;s file.</source>
        <translation>%1 的副本与这本书的文件不一致。</translation>
    </message>
</context>
<context>
    <name>folivo::UpdateChecker</name>
    <message>
        <source>Check failed. Please try again later.</source>
        <translation>检查失败，请稍后再试。</translation>
    </message>
</context>
<context>
    <name>folivo::UpdateWindow</name>
    <message>
        <source>Software Update</source>
        <translation>软件更新</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Open Download Page</source>
        <translation>打开下载页面</translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation>以后再说</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>正在检查更新…</translation>
    </message>
    <message>
        <source>Folivo is asking which version is the newest.</source>
        <translation>Folivo 正在查询最新版本。</translation>
    </message>
    <message>
        <source>Folivo is up to date</source>
        <translation>Folivo 已是最新版本</translation>
    </message>
    <message>
        <source>Version %1 is the newest version available.</source>
        <translation>版本 %1 是目前可用的最新版本。</translation>
    </message>
    <message>
        <source>Folivo %1 is available</source>
        <translation>Folivo %1 已推出</translation>
    </message>
    <message>
        <source>You have version %1. Install the new version with your package manager or the package from the download page.</source>
        <translation>你当前的版本是 %1。请通过软件包管理器或下载页面上的安装包安装新版本。</translation>
    </message>
    <message>
        <source>No secure download address was given.</source>
        <translation>未提供安全的下载地址。</translation>
    </message>
    <message>
        <source>Folivo could not check for updates</source>
        <translation>Folivo 无法检查更新</translation>
    </message>
    <message>
        <source>Check your connection and try again.</source>
        <translation>请检查网络连接后重试。</translation>
    </message>
</context>
<context>
    <name>folivo::WhatsNewCard</name>
    <message>
        <source>What&apos;s New</source>
        <translation>新功能</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>版本 %1</translation>
    </message>
    <message>
        <source>After update</source>
        <translation>更新后</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>立即更新</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>稍后</translation>
    </message>
    <message>
        <source>Got it</source>
        <translation>知道了</translation>
    </message>
</context>
<context>
    <name>folivo::WindowPromptOwnership</name>
    <message>
        <source>Settings could not be read</source>
        <translation>无法读取设置</translation>
    </message>
    <message>
        <source>Folivo could not read its settings file. Until it can be read, Folivo saves nothing over it, so changes made now are not kept.</source>
        <translation>Folivo 无法读取其设置文件。在能够读取之前，Folivo 不会覆盖它，因此现在所做的更改不会被保存。</translation>
    </message>
    <message>
        <source>Folivo could not read its settings file and started with empty settings: collections, bookmarks and reading positions may be missing. The file was kept as %1.</source>
        <translation>Folivo 无法读取其设置文件，已以空白设置启动：书单、书签和阅读位置可能缺失。原文件已保留为 %1。</translation>
    </message>
    <message>
        <source>Books now read in the cloud</source>
        <translation>书籍现已改为在云端通读</translation>
    </message>
    <message>
        <source>New books you import are uploaded and read in the cloud on every device, and the original is deleted once it finishes.</source>
        <translation>在任何设备上新导入的书都会上传到云端通读，完成后原文件即被删除。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cloud storage is full</source>
        <translation>云端空间已满</translation>
    </message>
    <message>
        <source>You are using %1 of your %2 of cloud storage. Books that don&apos;t fit stay on this device only until you free up space.</source>
        <extracomment>%1 and %2 are sizes such as &quot;4.9 GB&quot; and &quot;5.0 GB&quot;.</extracomment>
        <translation>你已使用 %2 云存储中的 %1。放不下的书籍仅保留在此设备上，直到你释放空间。</translation>
    </message>
    <message>
        <source>Storage &amp; Sync</source>
        <translation>存储与同步</translation>
    </message>
</context>
</TS>
