#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamAttributes>

namespace folivo {

namespace LocalDocxImporter {

// Collects the body paragraphs of a DOCX main document part: the text runs
// of each paragraph (line breaks as "\n", tabs as four spaces), a heading
// flag from the paragraph style, and every table rendered as one pipe-table
// text block. Deleted text, field instructions and property values are not
// text runs and never reach the output. One parser per document.
class DocxXmlParser
{
public:
    struct Paragraph
    {
        QString text; // trimmed, never empty
        bool isHeading = false;
        // A heading's rank for the reader (1 the largest, to 6); 0 for body text.
        int headingLevel = 0;
    };

    // Runs the whole document through the handlers below; false when the XML
    // is not well formed (what was collected before the fault stays).
    bool parse(const QByteArray &xml);

    // The event handlers, fed with element names as written ("w:p").
    void startElement(const QString &qualifiedName, const QXmlStreamAttributes &attributes);
    void characters(QStringView text);
    void endElement(const QString &qualifiedName);

    const QList<Paragraph> &paragraphs() const { return m_paragraphs; }

    // A Markdown-style pipe table: cells padded to the column's display
    // width, a separator line under the first row when there are two or more.
    static QString renderTable(const QList<QStringList> &rows);
    // 1 for an ASCII character and a CR LF pair, 2 for any other character.
    static int displayWidth(const QString &text);
    // Whether a paragraph style value marks a heading.
    static bool isHeadingStyle(const QString &value);
    // The rank a heading style shows with: a title 1, a numbered heading one
    // below its number ("Heading1" 2, "heading 2" 3, at most 6), any other 2.
    static int headingLevelOfStyle(const QString &value);

private:
    QList<Paragraph> m_paragraphs;
    QString m_currentText;
    bool m_inParagraph = false;
    bool m_inText = false;
    bool m_inParagraphProperties = false;
    // The paragraph's heading rank; 0 while it is body text.
    int m_headingLevel = 0;
    bool m_inTable = false;
    bool m_inTableRow = false;
    bool m_inTableCell = false;
    QString m_currentCellText;
    QStringList m_tableCellTexts;
    QList<QStringList> m_tableRows;
};

} // namespace LocalDocxImporter

} // namespace folivo
