/*
 * Helpers and a fixture for tests on virtual units: expectRequests compares each recorded request
 * with expected leading bytes, and the fixture binds the driver library around a fresh UnitList.
 * SetUp and TearDown run in mirror order, so the list goes before the library is unloaded and both
 * start and end with VD_Reset.
 */
#include "virtualunits.h"

#include <QCoreApplication>

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

std::string spaced(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper().toStdString();
}

void expectRequests(int device, int from, const QList<QByteArray> &expected)
{
    EXPECT_EQ(VD_RequestCount(device), from + expected.size()) << "requests received";
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Filled with 0x55 rather than zeros, so bytes the request never wrote cannot pass the
        // padding check below.
        QByteArray buffer(512, '\x55');
        const int length = VD_Request(device, int(from + i), reinterpret_cast<std::uint8_t *>(buffer.data()),
                                      int(buffer.size()));
        if (length < 0)
            return;
        buffer.truncate(length);
        SCOPED_TRACE(testing::Message() << "request " << from + i);
        EXPECT_EQ(length, 256);
        EXPECT_EQ(spaced(buffer.left(expected[i].size())), spaced(expected[i]));
        // Every byte after the expected part must be zero: 256 bytes with a 7-byte head need 249
        // zeros.
        EXPECT_EQ(buffer.mid(expected[i].size()).count('\0'), length - expected[i].size()) << "padding";
    }
}

void VirtualUnitsTest::SetUp()
{
    VD_Reset();
    const BindResult bound = bindDriverLibrary(library);
    ASSERT_TRUE(bound.ok()) << bound.loaderError.toStdString() << bound.missingEntryPoint.toStdString();
    units = std::make_unique<UnitList>(library);
}

void VirtualUnitsTest::TearDown()
{
    units.reset();  // stops: the module lets go of the handlers
    unloadDriverLibrary(library);
    VD_Reset();
}

void VirtualUnitsTest::settle()
{
    VD_WaitIdle();
    // Delivers the posted events from the plug or unplug, so the UnitList has seen the change when
    // this returns.
    QCoreApplication::sendPostedEvents();
}

int VirtualUnitsTest::plug()
{
    const int device = VD_Plug();
    settle();
    return device;
}
