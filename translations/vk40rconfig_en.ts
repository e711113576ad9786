<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>AccessAdvice</name>
    <message>
        <source>Нет доступа к устройству%1%2</source>
        <translation>No access to the unit%1%2</translation>
    </message>
    <message>
        <source>Нет доступа к устройству%1</source>
        <translation>No access to the unit%1</translation>
    </message>
    <message>
        <source>Разрешите доступ правилом udev:
%1
%2</source>
        <translation>Allow access with a udev rule:
%1
%2</translation>
    </message>
    <message>
        <source>Устройство откроется само, подсоединять его заново не нужно.</source>
        <translation>The unit will open by itself; there is no need to plug it in again.</translation>
    </message>
    <message>
        <source>Затем повторите команду; подсоединять устройство заново не нужно.</source>
        <translation>Then run the command again; there is no need to plug the unit in again.</translation>
    </message>
    <message>
        <source>Устройство%1 занято другой программой</source>
        <translation>Unit%1 is in use by another program</translation>
    </message>
    <message>
        <source>Закройте программу, которая с ним работает (другое окно VK-40RConfig или vk40rctl).</source>
        <translation>Close the program that is using it (another VK-40RConfig window or vk40rctl).</translation>
    </message>
    <message>
        <source>Устройство%1 не открыто: %2 (0x%3)</source>
        <translation>Unit%1 was not opened: %2 (0x%3)</translation>
    </message>
    <message>
        <source>Устройство%1 не открыто</source>
        <translation>Unit%1 was not opened</translation>
    </message>
    <message>
        <source>Отсоедините устройство и подсоедините снова.</source>
        <translation>Unplug the unit and plug it in again.</translation>
    </message>
</context>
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
    <message>
        <source>Ошибка загрузки DLL</source>
        <translation>DLL load error</translation>
    </message>
</context>
<context>
    <name>BatchApply</name>
    <message>
        <source>ожидает</source>
        <translation>waiting</translation>
    </message>
    <message>
        <source>запись…</source>
        <translation>writing…</translation>
    </message>
    <message>
        <source>записано и проверено</source>
        <translation>written and verified</translation>
    </message>
    <message>
        <source>отклонено</source>
        <translation>refused</translation>
    </message>
    <message>
        <source>не удалось</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>отсоединено</source>
        <translation>unplugged</translation>
    </message>
    <message>
        <source>нет доступа</source>
        <translation>no access</translation>
    </message>
    <message>
        <source>уже записано в этом прогоне</source>
        <translation>already written in this run</translation>
    </message>
    <message>
        <source>порт %1</source>
        <translation>port %1</translation>
    </message>
    <message>
        <source>устройство подсоединено, но открыть его нельзя: нет прав или его занимает другая программа</source>
        <translation>the unit is attached but cannot be opened: no permission, or another program holds it</translation>
    </message>
    <message>
        <source>устройство</source>
        <translation>unit</translation>
    </message>
    <message>
        <source>Журнал недоступен: %1
Ничего не записано.</source>
        <translation>The journal cannot be written: %1
Nothing was written.</translation>
    </message>
    <message>
        <source>Устройство отсоединено: настройки не записаны.</source>
        <translation>The unit was unplugged: the settings were not written.</translation>
    </message>
</context>
<context>
    <name>DiagnosticsDialog</name>
    <message>
        <source>Диагностика обмена</source>
        <translation>Exchange diagnostics</translation>
    </message>
    <message>
        <source>Копировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Сохранить…</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Отчёт для поддержки…</source>
        <translation>Support report…</translation>
    </message>
    <message>
        <source>Обмен</source>
        <translation>Exchanges</translation>
    </message>
    <message>
        <source>Счётчики</source>
        <translation>Counters</translation>
    </message>
    <message>
        <source>Ошибки</source>
        <translation>Errors</translation>
    </message>
    <message>
        <source>Не удалось сохранить %1
%2</source>
        <translation>Could not save %1
%2</translation>
    </message>
    <message>
        <source>Сохранить обмен</source>
        <translation>Save the exchanges</translation>
    </message>
    <message>
        <source>Текст (*.txt);;Все файлы (*)</source>
        <translation>Text (*.txt);;All files (*)</translation>
    </message>
</context>
<context>
    <name>DriverLibrary</name>
    <message>
        <source>Не найден %1 в wdapi1010.dll</source>
        <translation>%1 not found in wdapi1010.dll</translation>
    </message>
    <message>
        <source>Не найден wdapi1010.dll</source>
        <translation>wdapi1010.dll not found</translation>
    </message>
    <message>
        <source>Не удалось загрузить wdapi1010.dll:
%1</source>
        <translation>Could not load wdapi1010.dll:
%1</translation>
    </message>
</context>
<context>
    <name>ExchangeTableModel</name>
    <message>
        <source>%1, устройство %2</source>
        <translation>%1, unit %2</translation>
    </message>
    <message>
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Запрос</source>
        <translation>Request</translation>
    </message>
    <message>
        <source>Ответ</source>
        <translation>Answer</translation>
    </message>
    <message>
        <source>мкс</source>
        <translation>µs</translation>
    </message>
    <message>
        <source>Итог</source>
        <translation>Outcome</translation>
    </message>
    <message>
        <source>%1 раз с %2 по %3, %4–%5 мкс</source>
        <translation>%1 times from %2 to %3, %4–%5 µs</translation>
    </message>
    <message>
        <source>Повторы</source>
        <translation>Repeats</translation>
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
    <name>Journal</name>
    <message>
        <source>не удалось создать папку журнала</source>
        <translation>could not create the journal folder</translation>
    </message>
    <message>
        <source>%1: это не обычный файл, журнал туда не пишется</source>
        <translation>%1: not a regular file; the journal is not written there</translation>
    </message>
    <message>
        <source>журнал не открывается для записи</source>
        <translation>the journal cannot be opened for writing</translation>
    </message>
    <message>
        <source>журнал не открывается</source>
        <translation>the journal cannot be opened</translation>
    </message>
    <message>
        <source>журнал не удалось заблокировать</source>
        <translation>the journal could not be locked</translation>
    </message>
    <message>
        <source>%1: журнал занят другой программой дольше %2 с</source>
        <translation>%1: the journal has been held by another program for more than %2 s</translation>
    </message>
    <message>
        <source>нет поля «%1»</source>
        <translation>no field &quot;%1&quot;</translation>
    </message>
    <message>
        <source>поле «%1» — не текст</source>
        <translation>field &quot;%1&quot; is not text</translation>
    </message>
    <message>
        <source>поле «%1» — не целое число больше нуля</source>
        <translation>field &quot;%1&quot; is not an integer above zero</translation>
    </message>
    <message>
        <source>поле «%1» — не объект</source>
        <translation>field &quot;%1&quot; is not an object</translation>
    </message>
    <message>
        <source>поле «%1» — не список текстов</source>
        <translation>field &quot;%1&quot; is not a list of texts</translation>
    </message>
    <message>
        <source>запись %1: </source>
        <translation>entry %1: </translation>
    </message>
    <message>
        <source>у устройства нет серийного номера, по нему его не найти</source>
        <translation>the unit has no serial number to find it by</translation>
    </message>
    <message>
        <source>в ней нет значений</source>
        <translation>it holds no values</translation>
    </message>
    <message>
        <source>«%1» — не записываемый параметр</source>
        <translation>&quot;%1&quot; is not a writable setting</translation>
    </message>
    <message>
        <source>«%1»: значение до записи не было прочитано</source>
        <translation>&quot;%1&quot;: the value before the write was not read</translation>
    </message>
    <message>
        <source>не JSON: %1 (знак %2)</source>
        <translation>not JSON: %1 (character %2)</translation>
    </message>
    <message>
        <source>не объект JSON</source>
        <translation>not a JSON object</translation>
    </message>
    <message>
        <source>поле «time» — не время ISO 8601</source>
        <translation>field &quot;time&quot; is not an ISO 8601 time</translation>
    </message>
    <message>
        <source>неизвестный вид источника «%1»</source>
        <translation>unknown source kind &quot;%1&quot;</translation>
    </message>
    <message>
        <source>поле «changes» — не список</source>
        <translation>field &quot;changes&quot; is not a list</translation>
    </message>
    <message>
        <source>в «changes» не объект</source>
        <translation>&quot;changes&quot; holds something other than an object</translation>
    </message>
    <message>
        <source>поле «changes.before» — не текст и не null</source>
        <translation>field &quot;changes.before&quot; is neither text nor null</translation>
    </message>
    <message>
        <source>неизвестный итог «%1»</source>
        <translation>unknown result &quot;%1&quot;</translation>
    </message>
    <message>
        <source>%1=«%2»: нужен размер вида 10M, 512K или число байт; журнал ограничен 10M</source>
        <translation>%1=&quot;%2&quot;: a size such as 10M, 512K or a number of bytes is needed; the journal is limited to 10M</translation>
    </message>
    <message>
        <source>журналу негде быть: не заданы ни XDG_DATA_HOME, ни HOME</source>
        <translation>the journal has no place: neither XDG_DATA_HOME nor HOME is set</translation>
    </message>
    <message>
        <source>нет места для записи в журнал</source>
        <translation>no space to write to the journal</translation>
    </message>
    <message>
        <source>журнал не читается</source>
        <translation>the journal cannot be read</translation>
    </message>
    <message>
        <source>%1: после замены журнала папка не сохранена на диск: %2</source>
        <translation>%1: after the journal was replaced, its folder was not saved to disk: %2</translation>
    </message>
    <message>
        <source>%1: старые записи не удалось убрать (%2); запись добавлена, журнал больше заданного размера</source>
        <translation>%1: the old entries could not be removed (%2); the entry was added, the journal is above its size limit</translation>
    </message>
    <message>
        <source>не удалось записать в журнал</source>
        <translation>could not write to the journal</translation>
    </message>
    <message>
        <source>папка нового журнала не сохранена на диск</source>
        <translation>the new journal&apos;s folder was not saved to disk</translation>
    </message>
    <message>
        <source>строка оборвана</source>
        <translation>the line is cut short</translation>
    </message>
    <message>
        <source>%1, строка %2: запись повреждена, пропущена (%3)</source>
        <translation>%1, line %2: damaged entry skipped (%3)</translation>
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
        <source>Ошибка USB:</source>
        <translation>USB error:</translation>
    </message>
    <message>
        <source>Устройство не подключено</source>
        <translation>No unit attached</translation>
    </message>
    <message>
        <source>Невозможно инициализировать USB драйвер
%1 (0x%2)</source>
        <translation>Cannot initialise the USB driver
%1 (0x%2)</translation>
    </message>
    <message>
        <source>Элемент с тэгом %1 не найден.</source>
        <translation>No element with tag %1.</translation>
    </message>
    <message>
        <source>Предупреждение</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>«%1»: не выбрано значение (%2)</source>
        <translation>&quot;%1&quot;: no value chosen (%2)</translation>
    </message>
    <message>
        <source>Настройки не записаны:
</source>
        <translation>Settings not written:
</translation>
    </message>
    <message>
        <source>отсоединённое устройство</source>
        <translation>a detached unit</translation>
    </message>
    <message>
        <source>
Запись не завершена: окно покажет то, что хранит устройство.</source>
        <translation>
The write did not finish: the window will show what the unit holds.</translation>
    </message>
    <message>
        <source>Настройки устройства %1 ещё не прочитаны: ничего не записано.</source>
        <translation>The settings of unit %1 have not been read yet: nothing was written.</translation>
    </message>
</context>
<context>
    <name>Modbus</name>
    <message>
        <source>недопустимая функция</source>
        <translation>illegal function</translation>
    </message>
    <message>
        <source>недопустимый адрес</source>
        <translation>illegal address</translation>
    </message>
    <message>
        <source>недопустимое значение</source>
        <translation>illegal value</translation>
    </message>
    <message>
        <source>сбой устройства</source>
        <translation>unit failure</translation>
    </message>
    <message>
        <source>устройство занято</source>
        <translation>unit busy</translation>
    </message>
</context>
<context>
    <name>OutcomeText</name>
    <message>
        <source>%1 (нет в списке)</source>
        <translation>%1 (not in the list)</translation>
    </message>
    <message>
        <source>Вышло время ожидания</source>
        <translation>Timed out</translation>
    </message>
    <message>
        <source>Неизвестная ошибка</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>Устройство отклонило запрос: код %1</source>
        <translation>The unit refused the request: code %1</translation>
    </message>
    <message>
        <source>Ответ устройства не соответствует запросу</source>
        <translation>The unit&apos;s answer does not match the request</translation>
    </message>
    <message>
        <source>Устройство не отвечает</source>
        <translation>The unit does not answer</translation>
    </message>
    <message>
        <source>Ошибка обмена с устройством</source>
        <translation>Exchange with the unit failed</translation>
    </message>
    <message>
        <source>Устройство: %1.</source>
        <translation>Unit: %1.</translation>
    </message>
    <message>
        <source>Настройки не записаны:</source>
        <translation>Settings not written:</translation>
    </message>
    <message>
        <source>Устройство отсоединено: настройки не записаны.</source>
        <translation>The unit was detached: settings not written.</translation>
    </message>
    <message>
        <source>Запись прервана: настройки не записаны.</source>
        <translation>The write was interrupted: settings not written.</translation>
    </message>
    <message>
        <source>Настройки не записаны: их чтение не удалось.</source>
        <translation>Settings not written: reading them failed.</translation>
    </message>
    <message>
        <source>Устройство не приняло команду применения настроек: код %1.</source>
        <translation>The unit did not accept the command to apply the settings: code %1.</translation>
    </message>
    <message>
        <source>Устройство отклонило настройки %1: код %2.</source>
        <translation>The unit refused the settings %1: code %2.</translation>
    </message>
    <message>
        <source>Устройство отсоединено во время записи настроек.</source>
        <translation>The unit was detached while the settings were being written.</translation>
    </message>
    <message>
        <source>Запись настроек прервана.</source>
        <translation>Writing the settings was interrupted.</translation>
    </message>
    <message>
        <source>Не подтверждена команда применения настроек.</source>
        <translation>The command to apply the settings was not confirmed.</translation>
    </message>
    <message>
        <source>Не подтверждена запись настроек %1.</source>
        <translation>Writing the settings %1 was not confirmed.</translation>
    </message>
    <message>
        <source>Записаны: %1.</source>
        <translation>Written: %1.</translation>
    </message>
    <message>
        <source>Не записаны: %1.</source>
        <translation>Not written: %1.</translation>
    </message>
    <message>
        <source>Команда применения настроек не отправлена: устройство работает с прежними настройками.</source>
        <translation>The command to apply the settings was not sent: the unit runs with its previous settings.</translation>
    </message>
    <message>
        <source>Настройки записаны и применены, но проверочное чтение не удалось:</source>
        <translation>The settings were written and applied, but reading them back failed:</translation>
    </message>
    <message>
        <source>Устройство отсоединено.</source>
        <translation>The unit was detached.</translation>
    </message>
    <message>
        <source>Чтение прервано.</source>
        <translation>The read was interrupted.</translation>
    </message>
    <message>
        <source>Устройство не приняло настройки:</source>
        <translation>The unit did not take the settings:</translation>
    </message>
    <message>
        <source>%1: записано %2, в устройстве осталось %3</source>
        <translation>%1: wrote %2, the unit kept %3</translation>
    </message>
    <message>
        <source>«%1»</source>
        <comment>a setting&apos;s caption</comment>
        <translation>&quot;%1&quot;</translation>
    </message>
</context>
<context>
    <name>RegisterMap</name>
    <message>
        <source>мс</source>
        <translation>ms</translation>
    </message>
    <message>
        <source>Адрес устройства</source>
        <translation>Device address</translation>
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
        <source>Скорость, кбит/с</source>
        <comment>Modbus: its items are in bit/s</comment>
        <translation>Baud rate, bit/s</translation>
    </message>
    <message>
        <source>бит/с</source>
        <translation>bit/s</translation>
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
        <source>кбит/с</source>
        <translation>kbit/s</translation>
    </message>
    <message>
        <source>Время ожидания ответа, мс</source>
        <translation>Response timeout, ms</translation>
    </message>
    <message>
        <source>Ошибки шины</source>
        <translation>Bus errors</translation>
    </message>
    <message>
        <source>Ошибки передачи</source>
        <translation>Transmit errors</translation>
    </message>
    <message>
        <source>Ошибки приема</source>
        <translation>Receive errors</translation>
    </message>
    <message>
        <source>Тест записи</source>
        <translation>Write test</translation>
    </message>
    <message>
        <source>Тест чтения</source>
        <translation>Read test</translation>
    </message>
    <message>
        <source>Статус обмена</source>
        <translation>Exchange status</translation>
    </message>
    <message>
        <source>Счетчик посылок</source>
        <translation>Packet count</translation>
    </message>
    <message>
        <source>«%1»: «%2» нет в списке (%3)</source>
        <translation>&quot;%1&quot;: &quot;%2&quot; is not in the list (%3)</translation>
    </message>
    <message>
        <source>«%1»: пусто, нужно число %2</source>
        <translation>&quot;%1&quot;: empty, a number %2 is needed</translation>
    </message>
    <message>
        <source>«%1»: «%2» не является целым числом, нужно %3</source>
        <translation>&quot;%1&quot;: &quot;%2&quot; is not an integer, %3 is needed</translation>
    </message>
    <message>
        <source>«%1»: %2 вне диапазона %3</source>
        <translation>&quot;%1&quot;: %2 is outside the range %3</translation>
    </message>
    <message>
        <source>«%1»: нет значения</source>
        <translation>&quot;%1&quot;: no value</translation>
    </message>
    <message>
        <source>Tconnect cfg, ms</source>
        <translation>Connection time (config), ms</translation>
    </message>
    <message>
        <source>Tconnect sts, ms</source>
        <translation>Connection time (status), ms</translation>
    </message>
</context>
<context>
    <name>SafeFile</name>
    <message>
        <source>папка</source>
        <translation>folder</translation>
    </message>
    <message>
        <source>именованный канал</source>
        <translation>named pipe</translation>
    </message>
    <message>
        <source>устройство</source>
        <translation>device</translation>
    </message>
    <message>
        <source>сокет</source>
        <translation>socket</translation>
    </message>
    <message>
        <source>особый файл</source>
        <translation>special file</translation>
    </message>
    <message>
        <source>не обычный файл (%1)</source>
        <translation>not a regular file (%1)</translation>
    </message>
    <message>
        <source>%1 МиБ</source>
        <translation>%1 MiB</translation>
    </message>
    <message>
        <source>%1 байт</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>файл больше %1</source>
        <translation>the file is larger than %1</translation>
    </message>
</context>
<context>
    <name>SettingsFile</name>
    <message>
        <source>число %1</source>
        <translation>number %1</translation>
    </message>
    <message>
        <source>строка %1</source>
        <translation>string %1</translation>
    </message>
    <message>
        <source>массив</source>
        <translation>an array</translation>
    </message>
    <message>
        <source>объект</source>
        <translation>an object</translation>
    </message>
    <message>
        <source>ничего</source>
        <translation>nothing</translation>
    </message>
    <message>
        <source>строка %1, столбец %2</source>
        <translation>line %1, column %2</translation>
    </message>
    <message>
        <source>ключ «%1» повторяется (%2)</source>
        <translation>key &quot;%1&quot; appears twice (%2)</translation>
    </message>
    <message>
        <source>%1: нужен текст пункта списка (%2) в кавычках, а не %3</source>
        <translation>%1: the text of a list item (%2) in quotes is needed, not %3</translation>
    </message>
    <message>
        <source>%1: «%2» нет в списке (%3)</source>
        <translation>%1: &quot;%2&quot; is not in the list (%3)</translation>
    </message>
    <message>
        <source>%1: нужно целое число (%2), а не %3</source>
        <translation>%1: an integer (%2) is needed, not %3</translation>
    </message>
    <message>
        <source>%1: %2 вне диапазона %3</source>
        <translation>%1: %2 is outside the range %3</translation>
    </message>
    <message>
        <source>испорченный JSON (%1): %2</source>
        <translation>damaged JSON (%1): %2</translation>
    </message>
    <message>
        <source>не файл настроек: нужен объект JSON</source>
        <translation>not a settings file: a JSON object is needed</translation>
    </message>
    <message>
        <source>не файл настроек: нет &quot;format&quot;: &quot;%1&quot;</source>
        <translation>not a settings file: no &quot;format&quot;: &quot;%1&quot;</translation>
    </message>
    <message>
        <source>&quot;format_version&quot;: нужно целое число от 1, а не %1</source>
        <translation>&quot;format_version&quot;: an integer from 1 is needed, not %1</translation>
    </message>
    <message>
        <source>формат версии %1 новее, чем понимает эта программа (%2): обновите программу</source>
        <translation>format version %1 is newer than this program understands (%2): update the program</translation>
    </message>
    <message>
        <source>&quot;device&quot;: нужен объект с &quot;vendor_id&quot; и &quot;product_id&quot;, а не %1</source>
        <translation>&quot;device&quot;: an object with &quot;vendor_id&quot; and &quot;product_id&quot; is needed, not %1</translation>
    </message>
    <message>
        <source>&quot;device&quot;: &quot;vendor_id&quot; и &quot;product_id&quot; — четыре шестнадцатеричные цифры в кавычках, а не %1 и %2</source>
        <translation>&quot;device&quot;: &quot;vendor_id&quot; and &quot;product_id&quot; are four hexadecimal digits in quotes, not %1 and %2</translation>
    </message>
    <message>
        <source>файл для другого устройства (%1:%2), а не для %3:%4</source>
        <translation>the file is for another device (%1:%2), not for %3:%4</translation>
    </message>
    <message>
        <source>&quot;%1&quot;: нужна строка, а не %2</source>
        <translation>&quot;%1&quot;: a string is needed, not %2</translation>
    </message>
    <message>
        <source>&quot;settings&quot;: нужен объект «ключ: значение», а не %1</source>
        <translation>&quot;settings&quot;: an object of &quot;key: value&quot; is needed, not %1</translation>
    </message>
    <message>
        <source>неизвестный ключ «%1»</source>
        <translation>unknown key &quot;%1&quot;</translation>
    </message>
    <message>
        <source>«%1» только читается с устройства и в файле настроек не задаётся</source>
        <translation>&quot;%1&quot; is only read from the unit and is not set in a settings file</translation>
    </message>
    <message>
        <source>%1: …и ещё проблем: %2</source>
        <translation>%1: …and more problems: %2</translation>
    </message>
    <message>
        <source>%1: не файл настроек: %2</source>
        <translation>%1: not a settings file: %2</translation>
    </message>
    <message>
        <source>%1: не удалось прочитать файл: %2</source>
        <translation>%1: could not read the file: %2</translation>
    </message>
    <message>
        <source>%1: не удалось записать файл: %2</source>
        <translation>%1: could not write the file: %2</translation>
    </message>
    <message>
        <source>«%1»</source>
        <comment>a setting&apos;s key</comment>
        <translation>&quot;%1&quot;</translation>
    </message>
</context>
<context>
    <name>SettingsFileActions</name>
    <message>
        <source>Файлы настроек (*.json);;Все файлы (*)</source>
        <translation>Settings files (*.json);;All files (*)</translation>
    </message>
    <message>
        <source>Сохранить настройки…</source>
        <translation>Save settings…</translation>
    </message>
    <message>
        <source>Загрузить настройки…</source>
        <translation>Load settings…</translation>
    </message>
    <message>
        <source>Устройство не подключено</source>
        <translation>No unit attached</translation>
    </message>
    <message>
        <source>Настройки не сохранены:
</source>
        <translation>Settings not saved:
</translation>
    </message>
    <message>
        <source>Предупреждение</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>Сохранение настроек</source>
        <translation>Saving settings</translation>
    </message>
    <message>
        <source>Настройки устройства ещё не прочитаны: загрузите файл, когда они появятся в окне.</source>
        <translation>The unit&apos;s settings have not been read yet: load the file once they appear in the window.</translation>
    </message>
    <message>
        <source>
Настройки не загружены.</source>
        <translation>
Settings not loaded.</translation>
    </message>
    <message>
        <source>Загрузка настроек</source>
        <translation>Loading settings</translation>
    </message>
    <message>
        <source>Сохранить настройки</source>
        <translation>Save settings</translation>
    </message>
    <message>
        <source>Загрузить настройки</source>
        <translation>Load settings</translation>
    </message>
</context>
<context>
    <name>TrendView</name>
    <message>
        <source>−%1 мин</source>
        <translation>−%1 min</translation>
    </message>
    <message>
        <source>сейчас</source>
        <translation>now</translation>
    </message>
</context>
<context>
    <name>UnitChooser</name>
    <message>
        <source>Устройство не подключено</source>
        <translation>No unit attached</translation>
    </message>
    <message>
        <source>Устройство</source>
        <translation>Unit</translation>
    </message>
    <message>
        <source>Устройство не подсоединено</source>
        <translation>No unit attached</translation>
    </message>
    <message>
        <source>Устройство %1 из %2; щелчок — выбрать другое</source>
        <translation>Unit %1 of %2; click to choose another</translation>
    </message>
    <message>
        <source>Имя: %1</source>
        <translation>Name: %1</translation>
    </message>
</context>
<context>
    <name>UnitLabels</name>
    <message>
        <source>у устройства нет серийного номера, а подпись хранится по нему</source>
        <translation>the unit has no serial number, and a label is stored by it</translation>
    </message>
    <message>
        <source>«%1» не серийный номер</source>
        <translation>&quot;%1&quot; is not a serial number</translation>
    </message>
    <message>
        <source>не обычный файл</source>
        <translation>not a regular file</translation>
    </message>
    <message>
        <source>больше %1 байт</source>
        <translation>larger than %1 bytes</translation>
    </message>
    <message>
        <source>испорченный JSON (байт %1): %2</source>
        <translation>damaged JSON (byte %1): %2</translation>
    </message>
    <message>
        <source>не файл подписей: нет &quot;format&quot;: &quot;%1&quot;</source>
        <translation>not a labels file: no &quot;format&quot;: &quot;%1&quot;</translation>
    </message>
    <message>
        <source>&quot;format_version&quot;: нужно целое число от 1</source>
        <translation>&quot;format_version&quot;: an integer from 1 is needed</translation>
    </message>
    <message>
        <source>формат версии %1 новее, чем понимает эта программа (%2): обновите программу</source>
        <translation>format version %1 is newer than this program understands (%2): update the program</translation>
    </message>
    <message>
        <source>&quot;labels&quot;: нужен объект «серийный номер: подпись»</source>
        <translation>&quot;labels&quot;: an object of &quot;serial number: label&quot; is needed</translation>
    </message>
    <message>
        <source>подпись устройства %1: нужна строка</source>
        <translation>label of unit %1: a string is needed</translation>
    </message>
    <message>
        <source>подпись устройства %1 пуста</source>
        <translation>label of unit %1 is empty</translation>
    </message>
    <message>
        <source>подпись устройства %1: %2</source>
        <translation>label of unit %1: %2</translation>
    </message>
    <message>
        <source>%1: не удалось прочитать файл: %2</source>
        <translation>%1: could not read the file: %2</translation>
    </message>
    <message>
        <source>; файл не перезаписан, исправьте или удалите его</source>
        <translation>; the file was not overwritten: correct or delete it</translation>
    </message>
    <message>
        <source>%1: не удалось создать папку</source>
        <translation>%1: could not create the folder</translation>
    </message>
    <message>
        <source>подпись «%1» уже у устройства %2</source>
        <translation>label &quot;%1&quot; already belongs to unit %2</translation>
    </message>
    <message>
        <source>подпись длиннее %1 знаков</source>
        <translation>the label is longer than %1 characters</translation>
    </message>
    <message>
        <source>в подписи управляющие символы</source>
        <translation>the label holds control characters</translation>
    </message>
    <message>
        <source>подпись «%1» из одних цифр, «-» и «.»: её не отличить от номера или порта устройства</source>
        <translation>label &quot;%1&quot; is only digits, &quot;-&quot; and &quot;.&quot;: it could not be told from a unit&apos;s number or port</translation>
    </message>
</context>
<context>
    <name>UnitList</name>
    <message>
        <source>устройство %1</source>
        <translation>unit %1</translation>
    </message>
    <message>
        <source>без серийного номера</source>
        <translation>no serial number</translation>
    </message>
    <message>
        <source>%1, порт %2</source>
        <translation>%1, port %2</translation>
    </message>
    <message>
        <source>Серийный номер: %1
Порт USB: %2</source>
        <translation>Serial number: %1
USB port: %2</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>none</translation>
    </message>
    <message>
        <source>Присоединение устройства: ошибка выделения памяти</source>
        <translation>Attaching a unit: out of memory</translation>
    </message>
    <message>
        <source>Устройство не подсоединено</source>
        <translation>No unit attached</translation>
    </message>
</context>
<context>
    <name>UnitsView</name>
    <message>
        <source>: %1, код %2</source>
        <translation>: %1, code %2</translation>
    </message>
    <message>
        <source>Каждое новое…</source>
        <translation>Each new…</translation>
    </message>
    <message>
        <source>Записать снова</source>
        <translation>Write again</translation>
    </message>
    <message>
        <source>Устройства</source>
        <translation>Units</translation>
    </message>
    <message>
        <source>Имя</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Серийный номер</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Состояние</source>
        <translation>State</translation>
    </message>
    <message>
        <source>Modbus адрес</source>
        <translation>Modbus address</translation>
    </message>
    <message>
        <source>Modbus скорость</source>
        <translation>Modbus speed</translation>
    </message>
    <message>
        <source>CAN адрес</source>
        <translation>CAN address</translation>
    </message>
    <message>
        <source>CAN скорость</source>
        <translation>CAN speed</translation>
    </message>
    <message>
        <source>Последняя запись</source>
        <translation>Last write</translation>
    </message>
    <message>
        <source>Имя…</source>
        <translation>Name…</translation>
    </message>
    <message>
        <source>Файл в выбранные…</source>
        <translation>File to selected…</translation>
    </message>
    <message>
        <source>Файл во все…</source>
        <translation>File to all…</translation>
    </message>
    <message>
        <source>Остановить</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Файл настроек</source>
        <translation>Settings file</translation>
    </message>
    <message>
        <source>Настройки (*.json);;Все файлы (*)</source>
        <translation>Settings (*.json);;All files (*)</translation>
    </message>
    <message>
        <source>Устройства…</source>
        <translation>Units…</translation>
    </message>
    <message>
        <source>Имя устройства…</source>
        <translation>Unit name…</translation>
    </message>
    <message>
        <source>У устройства нет серийного номера: имя ему дать нельзя.</source>
        <translation>The unit has no serial number: it cannot be given a name.</translation>
    </message>
    <message>
        <source>Имя устройства</source>
        <translation>Unit name</translation>
    </message>
    <message>
        <source>Имя для %1 (пусто — без имени):</source>
        <translation>Name for %1 (empty: no name):</translation>
    </message>
    <message>
        <source>готово</source>
        <translation>ready</translation>
    </message>
    <message>
        <source>занято</source>
        <translation>busy</translation>
    </message>
    <message>
        <source>не отвечает</source>
        <translation>not answering</translation>
    </message>
    <message>
        <source>без серийного номера</source>
        <translation>no serial number</translation>
    </message>
    <message>
        <source>нет доступа</source>
        <translation>no access</translation>
    </message>
    <message>
        <source>отсоединено</source>
        <translation>unplugged</translation>
    </message>
    <message>
        <source>
Ничего не записано.</source>
        <translation>
Nothing was written.</translation>
    </message>
    <message>
        <source>%1: для нескольких устройств файл должен задавать все настройки.
Ничего не записано.</source>
        <translation>%1: for several units the file must set every setting.
Nothing was written.</translation>
    </message>
    <message>
        <source>Журнал недоступен: %1
Записать без журнала?</source>
        <translation>The journal cannot be written: %1
Write without the journal?</translation>
    </message>
    <message>
        <source>Подсоедините устройство</source>
        <translation>Plug in a unit</translation>
    </message>
    <message>
        <source>Записано и проверено: %1, не удалось: %2, всего: %3</source>
        <translation>Written and verified: %1, failed: %2, total: %3</translation>
    </message>
    <message>
        <source>ЗАПИСЬ…  %1</source>
        <translation>WRITING…  %1</translation>
    </message>
    <message>
        <source>УЖЕ ЗАПИСАНО  %1</source>
        <translation>ALREADY WRITTEN  %1</translation>
    </message>
    <message>
        <source>«Записать снова» — записать его ещё раз</source>
        <translation>“Write again” writes it once more</translation>
    </message>
    <message>
        <source>ГОДЕН</source>
        <translation>PASS</translation>
    </message>
    <message>
        <source>НЕ ГОДЕН</source>
        <translation>FAIL</translation>
    </message>
    <message>
        <source>ГОДНЫ ВСЕ: %1</source>
        <translation>ALL PASS: %1</translation>
    </message>
    <message>
        <source>НЕ ГОДНЫ: %1 из %2</source>
        <translation>FAIL: %1 of %2</translation>
    </message>
    <message>
        <source>Устройство «%1» отсоединено.</source>
        <translation>Unit “%1” was unplugged.</translation>
    </message>
    <message>
        <source>
Теперь активно: «%1».</source>
        <translation>
Now active: “%1”.</translation>
    </message>
    <message>
        <source>
Других устройств нет.</source>
        <translation>
No other unit is attached.</translation>
    </message>
    <message>
        <source>
Изменённые настройки не были записаны.</source>
        <translation>
The changed settings were not written.</translation>
    </message>
    <message>
        <source>Отсоединено устройств: %1, последние:</source>
        <translation>Units disconnected: %1; the last ones:</translation>
    </message>
</context>
<context>
    <name>WindowDiagnostics</name>
    <message>
        <source>Диагностика обмена…</source>
        <translation>Exchange diagnostics…</translation>
    </message>
    <message>
        <source>Записывать счётчики в CSV…</source>
        <translation>Log counters to CSV…</translation>
    </message>
    <message>
        <source>Сохранить отчёт для поддержки…</source>
        <translation>Save a support report…</translation>
    </message>
    <message>
        <source>Запись счётчиков остановлена: не удалось записать %1
%2</source>
        <translation>Counter log stopped: could not write %1
%2</translation>
    </message>
    <message>
        <source>Записывать счётчики в файл</source>
        <translation>Log counters to a file</translation>
    </message>
    <message>
        <source>CSV (*.csv);;Все файлы (*)</source>
        <translation>CSV (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>Не удалось начать запись счётчиков в %1
%2</source>
        <translation>Could not start the counter log in %1
%2</translation>
    </message>
    <message>
        <source>Не удалось сохранить %1
%2</source>
        <translation>Could not save %1
%2</translation>
    </message>
    <message>
        <source>Сохранить отчёт для поддержки</source>
        <translation>Save a support report</translation>
    </message>
    <message>
        <source>Текст (*.txt);;Все файлы (*)</source>
        <translation>Text (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>Счётчики записываются в %1</source>
        <translation>The counters are being logged to %1</translation>
    </message>
</context>
<context>
    <name>vk40rctl</name>
    <message>
        <source>устройство: его серийный номер или USB-порт, как их
показывает `list`, или место в `list` (по умолчанию 1);
set и apply требуют его, когда подсоединено несколько</source>
        <translation>the unit: its serial number or USB port as `list` shows
them, or its place in `list` (default 1); set and apply
need it when several units are attached</translation>
    </message>
    <message>
        <source>результат в JSON на stdout (watch: по объекту в строке)</source>
        <translation>the result as JSON on stdout (watch: one object per line)</translation>
    </message>
    <message>
        <source>время ожидания ответа на запрос (по умолчанию 500)</source>
        <translation>transfer time-out per request (default 500)</translation>
    </message>
    <message>
        <source>сколько ждать появления устройства (по умолчанию 1500)</source>
        <translation>how long to wait for the unit (default 1500)</translation>
    </message>
    <message>
        <source>apply, restore: только показать, что изменится</source>
        <translation>apply, restore: only print what would change</translation>
    </message>
    <message>
        <source>watch: время между чтениями (по умолчанию 500)</source>
        <translation>watch: time between reads (default 500)</translation>
    </message>
    <message>
        <source>watch: журнал счетчиков в CSV (строки комментария с
устройством и его настройками, затем строка на чтение)</source>
        <translation>watch: the counter log as CSV (comment lines naming the
unit and its settings, then a row per read)</translation>
    </message>
    <message>
        <source>set, apply, restore: записывать, даже когда журнал
записать нельзя, и не добавлять в него запись</source>
        <translation>set, apply, restore: write even when the journal cannot
be written, and add no entry to it</translation>
    </message>
    <message>
        <source>history: записи начиная с этого времени (2026-12-12 или
2026-12-12T19:00:00, местное время, если не указано смещение)</source>
        <translation>history: entries from then on (2026-12-12 or
2026-12-12T19:00:00, local time unless an offset is given)</translation>
    </message>
    <message>
        <source>history: только N самых новых записей</source>
        <translation>history: only the newest N entries</translation>
    </message>
    <message>
        <source>показать этот текст и выйти</source>
        <translation>show this text and exit</translation>
    </message>
    <message>
        <source>показать версию и выйти</source>
        <translation>show the version and exit</translation>
    </message>
    <message>
        <source>
Сообщения выводятся в stderr. Код завершения:
  0  успех
  1  запуск не удался: модуля драйвера нет, он не загружается или неполон
  2  ошибка вызова: неизвестная команда, параметр или ключ, значение вне
     диапазона; set или apply без --unit, когда подсоединено несколько
     устройств
  3  устройство не подсоединено, такого устройства нет, или оно отсоединено
  4  обмен не удался (время ожидания, ошибка передачи) или устройство
     отказало
  5  расхождение при проверке: устройство читает обратно не то, что записано
  6  ошибка файла: его нельзя прочитать или записать (и стандартный вывод),
     или файл настроек отвергнут
  7  нет доступа: устройство есть, но открыть его нельзя (права, или его
     держит другая программа)
  130, 143  прервано (SIGINT, SIGTERM)

Модуль драйвера wdapi1010.dll ищется сначала в LD_LIBRARY_PATH, затем рядом с
программой. См. vk40rctl(1).
</source>
        <translation>
Messages go to stderr. Exit status:
  0  success
  1  start-up failed: driver module missing, not loadable or incomplete
  2  usage error: unknown command, option or key, value out of range;
     set or apply without --unit while several units are attached
  3  no unit attached, no such unit, or it left
  4  exchange failed (time-out, transfer error) or the unit refused
  5  verify mismatch: the unit reads back other values than written
  6  file error: cannot read or write it (standard output too), or the
     settings file is refused
  7  no access: the unit is there but cannot be opened (permission, or
     another program holds it)
  130, 143  interrupted (SIGINT, SIGTERM)

The driver module wdapi1010.dll is looked up in LD_LIBRARY_PATH first, then
beside the program. See vk40rctl(1).
</translation>
    </message>
    <message>
        <source>Справка: vk40rctl --help</source>
        <translation>Help: vk40rctl --help</translation>
    </message>
    <message>
        <source>сигнал %1</source>
        <translation>signal %1</translation>
    </message>
    <message>
        <source>прервано (%1): ничего не записано</source>
        <translation>interrupted (%1): nothing written</translation>
    </message>
    <message>
        <source>прервано (%1)</source>
        <translation>interrupted (%1)</translation>
    </message>
    <message>
        <source>Невозможно инициализировать USB драйвер: %1 (%2)</source>
        <translation>Cannot initialise the USB driver: %1 (%2)</translation>
    </message>
    <message>
        <source>подсоединено устройств: %1; укажите, в какое записывать: --unit (-u) с серийным номером, портом или номером в списке:%2
ничего не записано</source>
        <translation>units attached: %1; say which one to write to: --unit (-u) with its serial number, port or place in the list:%2
nothing written</translation>
    </message>
    <message>
        <source>устройство %1 не подсоединено; ничего не записано</source>
        <translation>unit %1 is not attached; nothing written</translation>
    </message>
    <message>
        <source>запись %1 — об устройстве %2, а по этому имени найдено %3; ничего не записано</source>
        <translation>entry %1 is about unit %2, but this name found %3; nothing written</translation>
    </message>
    <message>
        <source>%1: устройство %2 отсоединено</source>
        <translation>%1: unit %2 was detached</translation>
    </message>
    <message>
        <source>%1 (%2, регистры %3): %4</source>
        <translation>%1 (%2, registers %3): %4</translation>
    </message>
    <message>
        <source>неизвестный ключ «%1» (ключи: vk40rctl show)</source>
        <translation>unknown key &quot;%1&quot; (keys: vk40rctl show)</translation>
    </message>
    <message>
        <source>«%1»: нужно КЛЮЧ=ЗНАЧЕНИЕ</source>
        <translation>&quot;%1&quot;: KEY=VALUE is needed</translation>
    </message>
    <message>
        <source>«%1» только читается, записать его нельзя</source>
        <translation>&quot;%1&quot; is read-only and cannot be written</translation>
    </message>
    <message>
        <source>«%1» задан дважды</source>
        <translation>&quot;%1&quot; is given twice</translation>
    </message>
    <message>
        <source>
ничего не записано</source>
        <translation>
nothing written</translation>
    </message>
    <message>
        <source>%1: не удалось записать файл: %2</source>
        <translation>%1: could not write the file: %2</translation>
    </message>
    <message>
        <source>
настройки сохраняются в обычный файл, или - для стандартного вывода</source>
        <translation>
settings are saved to a regular file, or - for standard output</translation>
    </message>
    <message>
        <source>restore: --unit не нужен, устройство находится по серийному номеру в записи</source>
        <translation>restore: --unit is not needed, the unit is found by the serial number in the entry</translation>
    </message>
    <message>
        <source>чтение</source>
        <translation>read</translation>
    </message>
    <message>
        <source>файл не записан: устройство хранит недопустимые значения:
%1</source>
        <translation>file not written: the unit holds invalid values:
%1</translation>
    </message>
    <message>
        <source>настройки устройства %1 сохранены в %2</source>
        <translation>settings of unit %1 saved to %2</translation>
    </message>
    <message>
        <source>стандартный вывод: не удалось записать: %1
ничего не записано</source>
        <translation>standard output: could not write: %1
nothing written</translation>
    </message>
    <message>
        <source>читатель закрыл канал</source>
        <translation>the reader closed the pipe</translation>
    </message>
    <message>
        <source>изменений нет, ничего не записано: %1
</source>
        <translation>no changes, nothing written: %1
</translation>
    </message>
    <message>
        <source>прервано (%1) во время записи: запись в %2 доведена до конца</source>
        <translation>interrupted (%1) during a write: the write to %2 was completed</translation>
    </message>
    <message>
        <source>запись журнала: %1
</source>
        <translation>journal entry: %1
</translation>
    </message>
    <message>
        <source>запись в журнал не сделана: %1</source>
        <translation>the journal entry was not written: %1</translation>
    </message>
    <message>
        <source>записано и проверено: %1
</source>
        <translation>written and verified: %1
</translation>
    </message>
    <message>
        <source>ничего не записано: устройство хранит недопустимые значения других настроек; задайте и их:
%1</source>
        <translation>nothing written: the unit holds invalid values of other settings; give them too:
%1</translation>
    </message>
    <message>
        <source>настройка</source>
        <translation>setting</translation>
    </message>
    <message>
        <source>устройство</source>
        <translation>unit</translation>
    </message>
    <message>
        <source>файл</source>
        <translation>file</translation>
    </message>
    <message>
        <source> нет в файле: остаётся</source>
        <translation> not in the file: stays</translation>
    </message>
    <message>
        <source> изменится</source>
        <translation> changes</translation>
    </message>
    <message>
        <source>файле</source>
        <translation>the file</translation>
    </message>
    <message>
        <source>изменится настроек: %1; --dry-run: ничего не записано
</source>
        <translation>settings to change: %1; --dry-run: nothing written
</translation>
    </message>
    <message>
        <source>ничего не записано: устройство хранит недопустимые значения настроек, которых нет в %1:
</source>
        <translation>nothing written: the unit holds invalid values of settings that are not in %1:
</translation>
    </message>
    <message>
        <source>восстановление записи журнала %1:
</source>
        <translation>restoring journal entry %1:
</translation>
    </message>
    <message>
        <source>записи</source>
        <translation>the entry</translation>
    </message>
    <message>
        <source>стандартный вывод: не удалось записать: %1</source>
        <translation>standard output: could not write: %1</translation>
    </message>
    <message>
        <source>введено</source>
        <translation>typed</translation>
    </message>
    <message>
        <source>файл %1 (sha256 %2…)</source>
        <translation>file %1 (sha256 %2…)</translation>
    </message>
    <message>
        <source>восстановление записи %1</source>
        <translation>restore of entry %1</translation>
    </message>
    <message>
        <source>ничего не записано</source>
        <translation>nothing written</translation>
    </message>
    <message>
        <source>записано: %1</source>
        <translation>written: %1</translation>
    </message>
    <message>
        <source>записано и проверено</source>
        <translation>written and verified</translation>
    </message>
    <message>
        <source>отказ устройства (код %1); %2</source>
        <translation>refused by the unit (code %1); %2</translation>
    </message>
    <message>
        <source>сбой; %1</source>
        <translation>failed; %1</translation>
    </message>
    <message>
        <source>устройство отсоединено во время записи; %1</source>
        <translation>unit detached during the write; %1</translation>
    </message>
    <message>
        <source>(без серийного номера)</source>
        <translation>(no serial number)</translation>
    </message>
    <message>
        <source>, порт %1</source>
        <translation>, port %1</translation>
    </message>
    <message>
        <source>    (значения не изменились)
</source>
        <translation>    (values unchanged)
</translation>
    </message>
    <message>
        <source>в журнале %1 нет записей%2</source>
        <translation>the journal %1 has no entries%2</translation>
    </message>
    <message>
        <source> об этом устройстве</source>
        <translation> about this unit</translation>
    </message>
    <message>
        <source>restore: «%1» — нужен номер записи журнала (vk40rctl history)</source>
        <translation>restore: &quot;%1&quot;: the number of a journal entry is needed (vk40rctl history)</translation>
    </message>
    <message>
        <source>в журнале %1 нет записи %2</source>
        <translation>the journal %1 has no entry %2</translation>
    </message>
    <message>
        <source>журнал записей не записать: %1
ничего не записано; --no-journal — записать без журнала</source>
        <translation>the journal of writes cannot be written: %1
nothing written; --no-journal writes without the journal</translation>
    </message>
    <message>
        <source>неизвестный параметр %1</source>
        <translation>unknown option %1</translation>
    </message>
    <message>
        <source>%1 не принимает значения</source>
        <translation>%1 takes no value</translation>
    </message>
    <message>
        <source>%1: нужно значение</source>
        <translation>%1: a value is needed</translation>
    </message>
    <message>
        <source>%1: «%2» — нужно целое число от %3 до %4</source>
        <translation>%1: &quot;%2&quot;: an integer from %3 to %4 is needed</translation>
    </message>
    <message>
        <source>--since: «%1» — нужна дата или время ISO 8601, например 2026-12-12 или 2026-12-12T19:00:00</source>
        <translation>--since: &quot;%1&quot;: an ISO 8601 date or time is needed, such as 2026-12-12 or 2026-12-12T19:00:00</translation>
    </message>
    <message>
        <source>не указана команда</source>
        <translation>no command given</translation>
    </message>
    <message>
        <source>неизвестная команда «%1»</source>
        <translation>unknown command &quot;%1&quot;</translation>
    </message>
    <message>
        <source>%1 не подходит к команде %2</source>
        <translation>%1 does not go with the command %2</translation>
    </message>
    <message>
        <source>--csv и --json вместе не бывают</source>
        <translation>--csv and --json cannot be given together</translation>
    </message>
    <message>
        <source>%1: лишний аргумент «%2»</source>
        <translation>%1: unexpected argument &quot;%2&quot;</translation>
    </message>
    <message>
        <source>restore: нужен номер одной записи журнала</source>
        <translation>restore: the number of one journal entry is needed</translation>
    </message>
    <message>
        <source>%1: нужен один файл</source>
        <translation>%1: one file is needed</translation>
    </message>
    <message>
        <source>%1: нужен хотя бы один ключ</source>
        <translation>%1: at least one key is needed</translation>
    </message>
    <message>
        <source>ошибка записи</source>
        <translation>write error</translation>
    </message>
    <message>
        <source>%1 (нет в списке)</source>
        <translation>%1 (not in the list)</translation>
    </message>
    <message>
        <source>устройство %1: %2, интерфейс %3</source>
        <translation>unit %1: %2, interface %3</translation>
    </message>
    <message>
        <source>--unit: нужен номер, серийный номер или порт устройства (как в vk40rctl list)</source>
        <translation>--unit: the unit&apos;s number, serial number or port is needed (as in vk40rctl list)</translation>
    </message>
    <message>
        <source>--unit: «%1» — места в списке считаются с 1 (vk40rctl list)</source>
        <translation>--unit: &quot;%1&quot;: places in the list count from 1 (vk40rctl list)</translation>
    </message>
    <message>
        <source>«%1» называет %2 устройства: укажите порт (vk40rctl list)</source>
        <translation>&quot;%1&quot; names %2 units: give the port (vk40rctl list)</translation>
    </message>
    <message>
        <source>устройство не подсоединено</source>
        <translation>no unit attached</translation>
    </message>
    <message>
        <source>устройства %1 нет: подсоединено %2</source>
        <translation>there is no unit %1: %2 attached</translation>
    </message>
    <message>
        <source> «%1»</source>
        <comment>a unit&apos;s label</comment>
        <translation> &quot;%1&quot;</translation>
    </message>
    <message>
        <source>«%1»</source>
        <comment>a unit named by the user</comment>
        <translation>&quot;%1&quot;</translation>
    </message>
    <message>
        <source>ПРОПУЩЕН  %1: %2
</source>
        <translation>SKIPPED   %1: %2
</translation>
    </message>
    <message>
        <source>ГОДЕН    </source>
        <translation>PASS      </translation>
    </message>
    <message>
        <source>НЕ ГОДЕН </source>
        <translation>FAIL      </translation>
    </message>
    <message>
        <source>результат не внесён в журнал: %1</source>
        <translation>the result is not in the journal: %1</translation>
    </message>
    <message>
        <source>подсоединяйте устройства по одному: записано будет %1 (Ctrl+C — закончить)</source>
        <translation>plug in units one at a time: %1 will be written (Ctrl+C to stop)</translation>
    </message>
    <message>
        <source>подсоединяйте устройства по одному (Ctrl+C — закончить)</source>
        <translation>plug in units one at a time (Ctrl+C to stop)</translation>
    </message>
    <message>
        <source>итого: записано и проверено %1 из %2; прогон %3
</source>
        <translation>total: written and verified %1 of %2; run %3
</translation>
    </message>
    <message>
        <source>устройство не подсоединено: ничего не записано</source>
        <translation>no unit attached: nothing was written</translation>
    </message>
    <message>
        <source>%1: для нескольких устройств файл должен задавать все настройки (vk40rctl save)
ничего не записано</source>
        <translation>%1: for several units the file must set every setting (vk40rctl save)
nothing was written</translation>
    </message>
    <message>
        <source>%1  %2  интерфейс %3%4%5
</source>
        <translation>%1  %2  interface %3%4%5
</translation>
    </message>
    <message>
        <source>apply: во все подсоединенные устройства сразу, каждое
проверяется отдельно</source>
        <translation>apply: to every attached unit at once, each verified
on its own</translation>
    </message>
    <message>
        <source>apply: в каждое устройство, подсоединенное с этого
момента, до прерывания или до --count N устройств</source>
        <translation>apply: to every unit plugged in from now on, until
interrupted or --count N units</translation>
    </message>
    <message>
        <source>watch: закончить после N чтений; apply --each-new: после
N устройств (по умолчанию: до прерывания)</source>
        <translation>watch: stop after N reads; apply --each-new: after N
units (default: until interrupted)</translation>
    </message>
    <message>
        <source>Использование: vk40rctl [ПАРАМЕТР]... КОМАНДА [АРГУМЕНТ]...
Читает и записывает USB-устройства с интерфейсами CAN и Modbus (03eb:6127)
из терминала.

Команды:
  list                      подсоединенные устройства, по строке на каждое
  show                      все настройки и счетчики устройства
  get КЛЮЧ...               некоторые из них (ключи, как их печатает `show`)
  set КЛЮЧ=ЗНАЧЕНИЕ...      изменить настройки: записываются все вместе,
                            читаются обратно и сравниваются (списки по
                            элементу: modbus.parity=нет или none)
  save ФАЙЛ                 настройки устройства в файл настроек (-: stdout)
  apply ФАЙЛ [--dry-run]    записать настройки из файла, прочитать обратно и
                            сравнить; для файла с частью настроек сначала
                            показывает, что изменится; --dry-run только
                            показывает
  apply ФАЙЛ --all | --each-new [--count N]
                            файл в несколько устройств, каждое записывается и
                            проверяется отдельно, итог по каждому (и в журнале)
  watch [--interval MS] [--count N] [--csv]
                            счетчики, по строке с отметкой времени на чтение
  history [--unit U] [--since TIME] [--last N]
                            журнал записей, новые первыми, каждая измененная
                            настройка как было → стало (--unit: серийный
                            номер, порт или метка)
  restore ЗАПИСЬ [--dry-run]
                            записать значения, бывшие до записи журнала,
                            обратно в ее устройство (ищется по серийному
                            номеру), прочитать обратно и сравнить

Каждая запись (set, apply, restore) добавляет запись в журнал,
$XDG_DATA_HOME/vk40rconfig/journal.jsonl; если его нельзя записать, запись
не делается, пока не указан --no-journal.

Параметры:
</source>
        <translation>Usage: vk40rctl [OPTION]... COMMAND [ARGUMENT]...
Reads and writes USB CAN and Modbus units (03eb:6127) from a terminal.

Commands:
  list                      the attached units, one line each
  show                      every setting and live counter of the unit
  get KEY...                some of them (keys as `show` prints them)
  set KEY=VALUE...          change settings: written all together, read back
                            and compared (lists by item: modbus.parity=none)
  save FILE                 the unit&apos;s settings to a settings file (-: stdout)
  apply FILE [--dry-run]    write the file&apos;s settings, read back and compare;
                            a file naming some settings shows what changes
                            first; --dry-run only shows it
  apply FILE --all | --each-new [--count N]
                            the file to many units, each written and verified
                            on its own, a result per unit (in the journal too)
  watch [--interval MS] [--count N] [--csv]
                            the live counters, one timestamped line per read
  history [--unit U] [--since TIME] [--last N]
                            the journal of writes, newest first, each changed
                            setting as before → after (--unit: serial number,
                            port or label)
  restore ENTRY [--dry-run] write an entry&apos;s values before back to its unit
                            (found by serial number), read back and compare

Every write (set, apply, restore) adds an entry to the journal,
$XDG_DATA_HOME/vk40rconfig/journal.jsonl; when it cannot be written, the
write is refused unless --no-journal is given.

Options:
</translation>
    </message>
    <message>
        <source>--count подходит только к watch и к apply --each-new</source>
        <translation>--count goes only with watch and apply --each-new</translation>
    </message>
    <message>
        <source>apply: --all, --each-new, --dry-run и --unit вместе не бывают</source>
        <translation>apply: --all, --each-new, --dry-run and --unit do not go together</translation>
    </message>
</context>
</TS>
