<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>Application</name>
    <message>
        <source>vk40rconfig: неизвестный параметр «%1»
</source>
        <translation>vk40rconfig: unknown option &apos;%1&apos;
</translation>
    </message>
    <message>
        <source>vk40rconfig: открыть можно только один файл настроек
</source>
        <translation>vk40rconfig: only one settings file can be opened
</translation>
    </message>
    <message>
        <source>Использование: vk40rconfig [--help] [--version] [ФАЙЛ]
Настраивает USB-устройства с интерфейсами CAN и Modbus (03eb:6127) и следит
за ними в окне.

  ФАЙЛ       файл настроек: его значения появятся в окне для просмотра, как
             только настройки устройства будут прочитаны; «Применить»
             запишет их
  --help     показать этот текст и выйти
  --version  показать версию и выйти

Модуль драйвера wdapi1010.dll ищется сначала в непустых элементах
LD_LIBRARY_PATH, затем рядом с программой; пустой элемент никогда не означает
рабочую папку. Код завершения: 0 успех, 1 ошибка запуска (модуль драйвера не
найден, не загружается или неполон), 2 ошибка в аргументах.
</source>
        <translation>Usage: vk40rconfig [--help] [--version] [FILE]
Sets up and watches USB CAN and Modbus units (03eb:6127) in a window.

  FILE       a settings file: its values fill the window for review as soon
             as the unit&apos;s settings have been read; Apply writes them
  --help     show this text and exit
  --version  show the version and exit

The driver module wdapi1010.dll is looked up in the non-empty entries of
LD_LIBRARY_PATH first, then beside the program; an empty entry never means
the working folder. Exit status: 0 success, 1 start-up failed (driver module
missing, not loadable or incomplete), 2 usage error.
</translation>
    </message>
</context>
<context>
    <name>HistoryView</name>
    <message>
        <source>введено</source>
        <translation>typed</translation>
    </message>
    <message>
        <source>файл %1</source>
        <translation>file %1</translation>
    </message>
    <message>
        <source>восстановление записи %1</source>
        <translation>restore of entry %1</translation>
    </message>
    <message>
        <source>записано и проверено</source>
        <translation>written and verified</translation>
    </message>
    <message>
        <source>отказ, код %1</source>
        <translation>refused, code %1</translation>
    </message>
    <message>
        <source>ошибка</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>устройство отключено</source>
        <translation>unit left</translation>
    </message>
    <message>
        <source>Восстановить</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>История записей</source>
        <translation>Write history</translation>
    </message>
    <message>
        <source>№</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Источник</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>Результат</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>Изменения</source>
        <translation>Changes</translation>
    </message>
    <message>
        <source>Серийный номер:</source>
        <translation>Serial number:</translation>
    </message>
    <message>
        <source>Запись %1 не восстановить:
%2</source>
        <translation>Entry %1 cannot be restored:
%2</translation>
    </message>
    <message>
        <source>Устройство %1: вернуть значения до записи %2?
%3</source>
        <translation>Unit %1: put back the values from before entry %2?
%3</translation>
    </message>
</context>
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
    <message>
        <source>Журнал недоступен: %1
Записать без журнала?</source>
        <translation>The journal cannot be written: %1
Write without the journal?</translation>
    </message>
    <message>
        <source>Запись в журнал не сделана: %1</source>
        <translation>The journal entry was not written: %1</translation>
    </message>
    <message>
        <source>История записей…</source>
        <translation>Write history…</translation>
    </message>
    <message>
        <source>Устройство %1 не подключено: ничего не записано.</source>
        <translation>Unit %1 is not attached: nothing was written.</translation>
    </message>
    <message>
        <source>Запись ещё идёт: ничего не записано.</source>
        <translation>A write is still under way: nothing was written.</translation>
    </message>
    <message>
        <source>«%1»: не выбрано значение (%2)</source>
        <translation>“%1”: no value chosen (%2)</translation>
    </message>
    <message>
        <source>Элемент с тэгом %1 не найден.</source>
        <translation>No control with tag %1 was found.</translation>
    </message>
    <message>
        <source>Настройки устройства %1 ещё не прочитаны: ничего не записано.</source>
        <translation>The settings of unit %1 have not been read yet: nothing was written.</translation>
    </message>
</context>
<context>
    <name>WindowDiagnostics</name>
    <message>
        <source>Счётчики записываются в %1</source>
        <translation>The counters are being logged to %1</translation>
    </message>
</context>
</TS>
