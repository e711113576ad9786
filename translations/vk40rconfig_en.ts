<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;Modbus</source>
        <translation>&amp;Modbus</translation>
    </message>
    <message>
        <source>Адрес устройства</source>
        <translation>Device address</translation>
    </message>
    <message>
        <source>Скорость, кбит/с</source>
        <comment>Modbus: its items are in bit/s</comment>
        <translation>Baud rate, bit/s</translation>
    </message>
    <message>
        <source>Четность</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>чет</source>
        <translation>even</translation>
    </message>
    <message>
        <source>нечет</source>
        <translation>odd</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>none</translation>
    </message>
    <message>
        <source>Стоповые биты</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>Таймаут, мс</source>
        <translation>Timeout, ms</translation>
    </message>
    <message>
        <source>CA&amp;N</source>
        <translation>CA&amp;N</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Сетка</source>
        <translation>Network</translation>
    </message>
    <message>
        <source>Адрес абонента</source>
        <translation>Peer address</translation>
    </message>
    <message>
        <source>Скорость, кбит/с</source>
        <translation>Bit rate, kbit/s</translation>
    </message>
    <message>
        <source>Tconnect cfg, ms</source>
        <translation>Connection time (config), ms</translation>
    </message>
    <message>
        <source>Tconnect sts, ms</source>
        <translation>Connection time (status), ms</translation>
    </message>
    <message>
        <source>Время ожидания ответа, мс</source>
        <translation>Response timeout, ms</translation>
    </message>
    <message>
        <source>&amp;Индикация</source>
        <translation>&amp;Indication</translation>
    </message>
    <message>
        <source>Ошибки шины . . . . . . . . . . . . .</source>
        <translation>Bus errors . . . . . . . . . . . . . . . .</translation>
    </message>
    <message>
        <source>Ошибки передачи . . . . . . . . .</source>
        <translation>Transmit errors . . . . . . . . . . . .</translation>
    </message>
    <message>
        <source>Ошибки приема . . . . . . . . . . .</source>
        <translation>Receive errors . . . . . . . . . . . .</translation>
    </message>
    <message>
        <source>Тест записи . . . . . . . . . . . . . . .</source>
        <translation>Write test . . . . . . . . . . . . . . . .</translation>
    </message>
    <message>
        <source>Тест чтения . . . . . . . . . . . . . . .</source>
        <translation>Read test . . . . . . . . . . . . . . . .</translation>
    </message>
    <message>
        <source>Статус обмена ......... . . . . . . . . . . .</source>
        <translation>Exchange status . . . . . . . . . . . . . .</translation>
    </message>
    <message>
        <source>Счетчик посылок  . . . . . . .</source>
        <translation>Packet count . . . . . . . . . . .</translation>
    </message>
    <message>
        <source>Принять изменения</source>
        <translation>Apply the changes</translation>
    </message>
    <message>
        <source>&amp;Применить</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>&amp;Соединение</source>
        <translation>&amp;Connect</translation>
    </message>
</context>
</TS>
