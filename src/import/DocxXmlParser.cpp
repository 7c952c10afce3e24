/*
 * Reads the XML as a stream and keeps its place among tables, rows, cells and paragraphs with
 * flags instead of a tree. parse() hands the events to startElement(), characters() and
 * endElement(): a start clears a buffer, text fills it, and an end passes the result one level up,
 * from paragraph to cell, row, table and at last m_paragraphs. A paragraph outside a cell goes
 * straight to that list. parse() does not reset the collected state, so a second call would add to
 * the first one's paragraphs.
 */
#include "import/DocxXmlParser.h"

#include <QTextBoundaryFinder>
#include <QXmlStreamReader>

#include <algorithm>

namespace folivo {

namespace LocalDocxImporter {

namespace {

// The result is a view into qualifiedName, so that string must outlive it. "w:p" gives "p"; a name
// without a colon comes back whole.
QStringView localName(const QString &qualifiedName)
{
    const qsizetype colon = qualifiedName.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? QStringView(qualifiedName) : QStringView(qualifiedName).mid(colon + 1);
}

} // namespace

bool DocxXmlParser::parse(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    // Prefixes stay part of the names, as in the document; an undeclared
    // prefix is then no reason to refuse it.
    reader.setNamespaceProcessing(false);
    // atEnd() also turns true on a syntax error, so a broken document ends the loop too;
    // hasError() then tells the two cases apart.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            startElement(reader.qualifiedName().toString(), reader.attributes());
            break;
        case QXmlStreamReader::EndElement:
            endElement(reader.qualifiedName().toString());
            break;
        case QXmlStreamReader::Characters:
            // The reader may deliver one text in several pieces, so characters() appends rather
            // than assigns.
            characters(reader.text());
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

bool DocxXmlParser::isHeadingStyle(const QString &value)
{
    const QString lower = value.toLower();
    // "Title" is compared with its case, the Latin heading tests without: "H2" and "HEADING 1"
    // match, "Subtitle" does not.
    return lower.contains(QStringLiteral("heading")) || lower.startsWith(QLatin1Char('h'))
        || value.contains(QStringLiteral("Title")) || value.contains(QStringLiteral("标题"));
}

int DocxXmlParser::headingLevelOfStyle(const QString &value)
{
    // Tested before the digits, so a title keeps rank 1 even when its name holds a number.
    if (value.contains(QStringLiteral("Title")))
        return 1;
    for (const QChar c : value) {
        // The first digit decides. The clamp keeps rank 1 for titles and stops at 6: "Heading9"
        // would give 10 and becomes 6, "Heading0" would give 1 and becomes 2.
        if (c.isDigit())
            return std::clamp(c.digitValue() + 1, 2, 6);
    }
    return 2;
}

void DocxXmlParser::startElement(const QString &qualifiedName,
                                 const QXmlStreamAttributes &attributes)
{
    const QStringView name = localName(qualifiedName);
    if (name == u"tbl") {
        m_inTable = true;
        // Drops the rows of the table before, which stay in the member after its end tag.
        m_tableRows.clear();
    } else if (name == u"tr") {
        if (m_inTable) {
            m_inTableRow = true;
            m_tableCellTexts.clear();
        }
    } else if (name == u"tc") {
        if (m_inTableRow) {
            m_inTableCell = true;
            m_currentCellText.clear();
        }
    } else if (name == u"p") {
        m_inParagraph = true;
        m_currentText.clear();
        // A paragraph without a style must not inherit the rank of the one before it.
        m_headingLevel = 0;
    } else if (name == u"pPr") {
        if (m_inParagraph)
            m_inParagraphProperties = true;
    } else if (name == u"pStyle") {
        // The style name counts only inside the paragraph's properties, which come before its
        // text; the rank is then ready when the end tag stores the paragraph.
        if (m_inParagraphProperties) {
            QString value;
            if (attributes.hasAttribute(QStringLiteral("w:val")))
                value = attributes.value(QStringLiteral("w:val")).toString();
            else if (attributes.hasAttribute(QStringLiteral("val")))
                value = attributes.value(QStringLiteral("val")).toString();
            else
                return;
            if (isHeadingStyle(value))
                m_headingLevel = headingLevelOfStyle(value);
        }
    } else if (name == u"t") {
        if (m_inParagraph)
            m_inText = true;
    } else if (name == u"br") {
        if (m_inParagraph)
            m_currentText += QLatin1Char('\n');
    } else if (name == u"tab") {
        if (m_inParagraph)
            m_currentText += QStringLiteral("    ");
    }
}

void DocxXmlParser::characters(QStringView text)
{
    // Text outside a "t" element, such as the white space between tags, is dropped here.
    if (m_inText)
        m_currentText += text;
}

void DocxXmlParser::endElement(const QString &qualifiedName)
{
    const QStringView name = localName(qualifiedName);
    if (name == u"tbl") {
        m_inTable = false;
        const QString rendered = renderTable(m_tableRows);
        // A table enters the list as body text, at the place where it ends in the document;
        // headingLevel keeps its default of 0.
        if (!rendered.isEmpty())
            m_paragraphs.append({ rendered, false });
    } else if (name == u"tr") {
        if (m_inTable) {
            m_inTableRow = false;
            // A row without cells is left out and so cannot become an empty line or the table's
            // first row.
            if (!m_tableCellTexts.isEmpty())
                m_tableRows.append(m_tableCellTexts);
        }
    } else if (name == u"tc") {
        if (m_inTableRow) {
            m_inTableCell = false;
            const QString cell = m_currentCellText.trimmed();
            // A blank cell still takes its place, as one space, so the cells after it stay in
            // their columns.
            m_tableCellTexts.append(cell.isEmpty() ? QStringLiteral(" ") : cell);
        }
    } else if (name == u"p") {
        m_inParagraph = false;
        // Trimming also removes breaks and tabs at the ends, so a paragraph made of nothing else
        // counts as empty and is skipped.
        const QString text = m_currentText.trimmed();
        if (text.isEmpty())
            return;
        // The paragraphs of one cell are joined with line breaks, and their heading rank is not
        // kept.
        if (m_inTableCell) {
            if (!m_currentCellText.isEmpty())
                m_currentCellText += QLatin1Char('\n');
            m_currentCellText += text;
        } else {
            m_paragraphs.append({ text, m_headingLevel > 0, m_headingLevel });
        }
    } else if (name == u"pPr") {
        m_inParagraphProperties = false;
    } else if (name == u"t") {
        m_inText = false;
    }
}

int DocxXmlParser::displayWidth(const QString &text)
{
    int width = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Counts by grapheme, so a letter with a combining accent is one step, of width 2 because it
    // takes more than one code unit. "Ab中" measures 1 + 1 + 2 = 4.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QStringView cluster = QStringView(text).mid(start, end - start);
        start = end;
        if (cluster == u"\r\n")
            width += 1;
        else if (cluster.size() == 1 && cluster.front().unicode() < 0x80)
            width += 1;
        else
            width += 2;
    }
    return width;
}

QString DocxXmlParser::renderTable(const QList<QStringList> &rows)
{
    if (rows.isEmpty())
        return {};
    // The longest row sets the number of columns; shorter rows are filled with empty cells below.
    qsizetype columns = 0;
    for (const QStringList &row : rows)
        columns = qMax(columns, row.size());
    QList<int> widths(columns, 0);
    for (const QStringList &row : rows) {
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = qMax(widths[c], displayWidth(row.at(c)));
    }

    QStringList lines;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QStringList &row = rows.at(r);
        QStringList cells;
        for (qsizetype c = 0; c < columns; ++c) {
            const QString cell = c < row.size() ? row.at(c) : QString();
            // Pads by display width, not by string length: in a column 4 wide, "中" measures 2 and
            // gets two spaces.
            cells.append(cell + QString(qMax(0, widths[c] - displayWidth(cell)), QLatin1Char(' ')));
        }
        lines.append(QStringLiteral("| ") + cells.join(QStringLiteral(" | "))
                     + QStringLiteral(" |"));
        if (r == 0 && rows.size() >= 2) {
            QStringList runs;
            // A run has at least three dashes, however narrow its column: widths 4 and 1 give runs
            // of 4 and 3, each with one more dash on either side from the joins.
            for (const int w : std::as_const(widths))
                runs.append(QString(qMax(3, w), QLatin1Char('-')));
            lines.append(QStringLiteral("|-") + runs.join(QStringLiteral("-|-"))
                         + QStringLiteral("-|"));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace LocalDocxImporter

} // namespace folivo
