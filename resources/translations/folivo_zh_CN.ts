<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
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
        <translation>服务器返回错误（%1），请重试。</translation>
    </message>
</context>
<context>
    <name>APIClient</name>
    <message>
        <source>Invalid server response</source>
        <translation>服务器响应无效</translation>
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
    <name>BookSyncError</name>
    <message>
        <source>Waiting for source file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sync incomplete. Tap to retry.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sync paused</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Library</source>
        <translation type="unfinished"></translation>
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
    <name>LocalReadingImporter</name>
    <message>
        <source>Unsupported file format</source>
        <translation>不支持的文件格式</translation>
    </message>
</context>
</TS>
