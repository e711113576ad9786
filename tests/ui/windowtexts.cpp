/*
 * Reads the window's Designer form file as XML and collects every string it holds, each tagged
 * with the object and property it belongs to. shownText then finds that object in a built window
 * and returns what the window shows for that property, so a test can compare a form's text with
 * the live one. LocaleScope sets the locale environment variables and reloads the translations,
 * then puts the process's earlier values back when it is destroyed, so a test runs under a chosen
 * language for one scope only.
 */
#include "windowtexts.h"

#include <QComboBox>
#include <QFile>
#include <QTabWidget>
#include <QVariant>
#include <QWidget>
#include <QXmlStreamReader>

// An unreadable form file yields an empty list.
QList<FormText> formTexts()
{
    QFile file(QStringLiteral(VK_SOURCE_DIR "/ui/mainwindow.ui"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    struct Element {
        QString tag;
        QString name;    // a widget's, an action's or a property's
        int items = 0;   // a widget's list items so far
        int item = -1;   // an <item> of a list: its index
    };
    // Mirrors the XML elements still open: each start element other than string is pushed and each
    // end element pops one.
    QList<Element> open;
    QList<FormText> texts;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement()) {
            open.removeLast();
            continue;
        }
        if (!xml.isStartElement())
            continue;
        Element element{xml.name().toString(), xml.attributes().value(QLatin1String("name")).toString()};
        // A list's <item> sits right in its widget; a layout's in a <layout>.
        if (element.tag == QLatin1String("item") && !open.isEmpty() && open.last().tag == QLatin1String("widget"))
            element.item = open.last().items++;
        // A string is never pushed, because readElementText also consumes its end tag, which keeps
        // the pushes and pops balanced.
        if (element.tag != QLatin1String("string")) {
            open.append(element);
            continue;
        }
        FormText text;
        // Texts are translatable unless marked notr="true".
        text.translatable = xml.attributes().value(QLatin1String("notr")) != u"true";
        text.text = xml.readElementText();  // consumes the end as well
        // Walks outward from the innermost open element: the nearest property or attribute names
        // the property, an attribute meaning a tab title; an enclosing list item replaces it with
        // "item N"; the first widget or action names the object and ends the walk. A string in
        // property "text" of the third item of parityCombo gives object parityCombo, property
        // "item 2".
        for (auto it = open.crbegin(); it != open.crend(); ++it) {
            if (text.property.isEmpty() && (it->tag == QLatin1String("property") || it->tag == QLatin1String("attribute")))
                text.property = it->tag == QLatin1String("attribute") ? QStringLiteral("tab") : it->name;
            else if (it->item >= 0)
                text.property = QStringLiteral("item %1").arg(it->item);
            else if (it->tag == QLatin1String("widget") || it->tag == QLatin1String("action")) {
                text.object = it->name;
                break;
            }
        }
        texts.append(text);
    }
    return texts;
}

QString shownText(QWidget &window, const FormText &formText)
{
    // The form's top object is the window itself, which findChild would not search.
    QObject *object = window.objectName() == formText.object ? &window : window.findChild<QObject *>(formText.object);
    if (!object)
        return QStringLiteral("(no %1)").arg(formText.object);
    // A tab's title lives in the enclosing tab widget, found by walking up from the page; with no
    // tab widget above the result is empty.
    if (formText.property == QLatin1String("tab")) {
        auto *page = qobject_cast<QWidget *>(object);
        for (auto *tabs = page->parentWidget(); tabs; tabs = tabs->parentWidget())
            if (auto *tabWidget = qobject_cast<QTabWidget *>(tabs))
                return tabWidget->tabText(tabWidget->indexOf(page));
        return {};
    }
    if (formText.property.startsWith(QLatin1String("item "))) {
        auto *list = qobject_cast<QComboBox *>(object);
        // The index follows the five-character "item " prefix.
        return list ? list->itemText(formText.property.mid(5).toInt()) : QString();
    }
    // Any other text is read as the Qt property of that name.
    return object->property(formText.property.toLatin1().constData()).toString();
}

namespace {

void setVariable(const char *name, const QString &value)
{
    // An empty value removes the variable rather than leaving it set and empty.
    if (value.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, value.toLocal8Bit());
}

void setLocale(const LocaleEnvironment &environment)
{
    setVariable("LANGUAGE", environment.language);
    setVariable("LC_ALL", environment.lcAll);
    setVariable("LC_MESSAGES", environment.lcMessages);
    setVariable("LANG", environment.lang);
    // Translations are reloaded after every variable is set, so the new language takes effect at
    // once.
    installTranslationsFromEnvironment();
}

} // namespace

// The current environment is captured in the initializer, before setLocale changes anything.
LocaleScope::LocaleScope(const LocaleEnvironment &environment) : m_before(LocaleEnvironment::fromProcess())
{
    setLocale(environment);
}

LocaleScope::~LocaleScope()
{
    // Restores the variables as captured and reloads the translations for them.
    setLocale(m_before);
}
