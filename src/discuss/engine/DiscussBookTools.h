#pragma once

#include "discuss/engine/DiscussRequest.h"
#include "discuss/engine/DiscussSSEFrame.h"
#include "discuss/engine/DiscussSideRequests.h"
#include "retrieval/HybridRetriever.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace folivo {

class Clock;
class WorkGate;
struct BookContentResponse;

// What the service's tool requests read of the book during an answer:
// searches, chapter and page text, tables of contents, page pictures. The
// reading runs off the main thread and never reaches back into the model.
class DiscussBookTools
{
public:
    // What a tool reads of the book, taken from the model before the tool's
    // waits so the work never reaches back into it.
    struct ToolBook
    {
        QString bookId;
        bool pdf = false;
        std::shared_ptr<const BookContentResponse> content;
        HybridRetriever::Services retriever;
        Clock *clock = nullptr;
        std::shared_ptr<WorkGate> gate;
    };
    struct ToolResult
    {
        QString text;
        std::optional<QList<DiscussToolQueryResult>> perQuery;
        bool timedOut = false;
    };
    struct PageImage
    {
        QString base64;
        QString mimeType;
    };

    static QCoro::Task<QString> readPdfOutline(QString path);
    static QCoro::Task<std::optional<QString>> pageRangeText(ToolBook book, QList<qint64> pages);
    static QCoro::Task<std::optional<PageImage>> renderPageJPEG(QString pdfPath,
                                                                std::optional<qint64> page);
    static QCoro::Task<ToolResult> runTool(ToolBook book, DiscussToolRequest request,
                                           QDateTime deadline, DiscussAnchor anchor,
                                           std::optional<QString> chapterText);
};

} // namespace folivo
