<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>cli</name>
    <message>
        <source>scanning</source>
        <translation>正在扫描</translation>
    </message>
    <message>
        <source>usage: address, or address set NEW [--from OLD]</source>
        <translation>用法: address 或 address set 新地址 [--from 原地址]</translation>
    </message>
    <message>
        <source>invalid new address: %1 (the valid range is 1-35)</source>
        <translation>新地址无效: %1 (正确值范围为1-35)</translation>
    </message>
    <message>
        <source>the sensor answers at address %1, not %2</source>
        <translation>传感器在地址 %1 应答, 而不是 %2</translation>
    </message>
    <message>
        <source>the sensor does not answer at its new address %1</source>
        <translation>传感器在新地址 %1 没有应答</translation>
    </message>
    <message>
        <source>a sensor still answers at address %1 after the change to %2</source>
        <translation>改为地址 %2 之后, 地址 %1 仍有传感器应答</translation>
    </message>
    <message>
        <source>no sensor found</source>
        <translation>未找到传感器</translation>
    </message>
    <message>
        <source>invalid value for %1: %2</source>
        <translation>%1 的值无效: %2</translation>
    </message>
    <message>
        <source>unknown option: %1</source>
        <translation>未知选项: %1</translation>
    </message>
    <message>
        <source>option %1 needs a value</source>
        <translation>选项 %1 需要一个值</translation>
    </message>
    <message>
        <source>option %1 takes no value</source>
        <translation>选项 %1 不带值</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>未给出命令</translation>
    </message>
    <message>
        <source>unknown command: %1</source>
        <translation>未知命令: %1</translation>
    </message>
    <message>
        <source>unexpected argument for %1: %2</source>
        <translation>%1 不接受的多余参数: %2</translation>
    </message>
    <message>
        <source>no port given: use -p DEVICE or -p COMn</source>
        <translation>未给出串口: 请用 -p 设备 或 -p COMn</translation>
    </message>
    <message>
        <source>Try &apos;pv28d4n-cli --help&apos;.</source>
        <translation>请运行 &apos;pv28d4n-cli --help&apos; 查看用法。</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>温度</translation>
    </message>
    <message>
        <source>Humidity</source>
        <translation>湿度</translation>
    </message>
    <message>
        <source>Illuminance</source>
        <translation>光照度</translation>
    </message>
    <message>
        <source>Carbon dioxide</source>
        <translation>二氧化碳</translation>
    </message>
    <message>
        <source>Air pressure</source>
        <translation>大气压力</translation>
    </message>
    <message>
        <source>Soil temperature</source>
        <translation>土壤温度</translation>
    </message>
    <message>
        <source>polls: %1, answered: %2 (%3%), latency median %4 ms, p99 %5 ms</source>
        <translation>查询: %1, 应答: %2 (%3%), 延迟中位数 %4 ms, p99 %5 ms</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>无法写入 %1: %2</translation>
    </message>
    <message>
        <source>missing PARAM: an index 0-11 or a key (see the params command)</source>
        <translation>缺少参数: 序号 0-11 或键名 (见 params 命令)</translation>
    </message>
    <message>
        <source>unknown parameter: %1 (an index 0-11 or a key)</source>
        <translation>未知参数: %1 (序号 0-11 或键名)</translation>
    </message>
    <message>
        <source>missing VALUE</source>
        <translation>缺少值</translation>
    </message>
    <message>
        <source>parameter %1 (%2) is read-only</source>
        <translation>参数 %1 (%2) 只读</translation>
    </message>
    <message>
        <source>%1 was written as %2 but reads back as %3</source>
        <translation>%1 写入 %2, 但读回为 %3</translation>
    </message>
    <message>
        <source>raw needs bytes in hex, for example: raw 01 03 00 00 00 05</source>
        <translation>raw 需要十六进制字节, 例如: raw 01 03 00 00 00 05</translation>
    </message>
    <message>
        <source>malformed reply: CRC check failed</source>
        <translation>应答格式有误: CRC 校验失败</translation>
    </message>
    <message>
        <source>illegal function</source>
        <translation>非法功能码</translation>
    </message>
    <message>
        <source>illegal data address</source>
        <translation>非法数据地址</translation>
    </message>
    <message>
        <source>illegal data value</source>
        <translation>非法数据值</translation>
    </message>
    <message>
        <source>server device failure</source>
        <translation>从站设备故障</translation>
    </message>
    <message>
        <source>acknowledge</source>
        <translation>已确认</translation>
    </message>
    <message>
        <source>server device busy</source>
        <translation>从站设备忙</translation>
    </message>
    <message>
        <source>memory parity error</source>
        <translation>存储奇偶校验错误</translation>
    </message>
    <message>
        <source>gateway path unavailable</source>
        <translation>网关路径不可用</translation>
    </message>
    <message>
        <source>gateway target device failed to respond</source>
        <translation>网关目标设备未应答</translation>
    </message>
    <message>
        <source>unknown exception code</source>
        <translation>未知异常码</translation>
    </message>
    <message>
        <source>malformed reply: %1 bytes instead of %2</source>
        <translation>应答格式有误: 收到 %1 字节, 应为 %2 字节</translation>
    </message>
    <message>
        <source>malformed reply: it comes from address %1</source>
        <translation>应答格式有误: 来自地址 %1</translation>
    </message>
    <message>
        <source>exception reply: code %1, %2</source>
        <translation>异常应答: 异常码 %1, %2</translation>
    </message>
    <message>
        <source>malformed reply: function code %1</source>
        <translation>应答格式有误: 功能码 %1</translation>
    </message>
    <message>
        <source>malformed reply: byte count %1</source>
        <translation>应答格式有误: 字节数 %1</translation>
    </message>
    <message>
        <source>malformed reply: it does not repeat the write</source>
        <translation>应答格式有误: 未回显写入的内容</translation>
    </message>
    <message>
        <source>no reply (tries: %1)</source>
        <translation>无应答 (尝试次数: %1)</translation>
    </message>
    <message>
        <source>the line was lost: %1</source>
        <translation>线路已断开: %1</translation>
    </message>
    <message>
        <source>server</source>
        <comment>the rate column of a serial server</comment>
        <translation>服务器</translation>
    </message>
    <message>
        <source>%1: a serial server answers at any rate the program assumes: %2 baud is the rate given here, not one the scan found.</source>
        <translation>%1: 串口服务器在本程序假定的任何波特率下都会应答: %2 波特是这里给出的波特率, 不是扫描找到的。</translation>
    </message>
    <message>
        <source>%1: a serial server answers at any rate the program assumes: the rate of its serial side is the one set in the server, which a scan cannot find (it waited as at %2 baud). Give that rate with -b and in the agent&apos;s file.</source>
        <translation>%1: 串口服务器在本程序假定的任何波特率下都会应答: 其串口一侧的波特率是服务器中设置的, 扫描无法找到 (本次按 %2 波特等待)。请用 -b 和在代理的配置文件中给出该波特率。</translation>
    </message>
    <message>
        <source>invalid value for %1: %2 (the sensor knows %3)</source>
        <translation>%1 的值无效: %2 (传感器支持 %3)</translation>
    </message>
    <message>
        <source>, </source>
        <comment>between the items of a list</comment>
        <translation>、</translation>
    </message>
    <message>
        <source>%1 or %2</source>
        <comment>the last of a list of alternatives</comment>
        <translation>%1 或 %2</translation>
    </message>
    <message>
        <source>%1 and %2</source>
        <comment>the last item of a list</comment>
        <translation>%1 和 %2</translation>
    </message>
    <message>
        <source>the line did not come back: %1</source>
        <translation>线路没有恢复: %1</translation>
    </message>
    <message>
        <source>line lost: %1, opened again: %2</source>
        <translation>线路断开: %1, 重新打开: %2</translation>
    </message>
    <message>
        <source>℃</source>
        <translation>℃</translation>
    </message>
    <message>
        <source>%RH</source>
        <translation>%Rh</translation>
    </message>
    <message>
        <source>lx</source>
        <translation>Lux</translation>
    </message>
    <message>
        <source>ppm</source>
        <translation>ppm</translation>
    </message>
    <message>
        <source>kPa</source>
        <translation>Kpa</translation>
    </message>
    <message>
        <source>Usage: pv28d4n-cli [options] COMMAND [arguments]

Talks to a PV28D4N environmental sensor over Modbus RTU and checks every
reply: CRC, address, function code, byte count and exception replies.

Commands:
  read                    the five measured values with their units
  watch [--interval MS] [--count N] [--output FILE]
                          cyclic reads as CSV, one row per poll; Ctrl+C ends it
                          with a summary on standard error; a lost line is
                          opened again, and one that does not come back ends it
                          with exit code 2
  params                  the twelve calibration parameters
  get PARAM               one parameter; PARAM is its index 0-11 or its key
  set PARAM VALUE         writes a parameter, then reads it back and compares
  address                 asks the sensor for its address (at bus address 250)
  address set NEW [--from OLD]
                          gives the sensor at OLD (default: -a) the address NEW
                          (1-35) and checks it: without --from, on a line with
                          one sensor, by the address query at 250; with --from,
                          on a bus, by reading the values at NEW and finding
                          nothing that answers at OLD
  scan [--ports LIST] [--bauds LIST] [--addresses LIST]
                          looks for sensors on every serial port present (or
                          those listed, comma-separated) at every rate; on a
                          tcp:// port at one rate only, the server&apos;s own (the
                          first of --bauds, or -b); --addresses 1-35 polls each
                          address where a sensor answered, to list a whole bus
  commission --first N --sheet FILE.csv [--factory-address A] [--count K]
             [--labels FILE] [--agent-config FILE.toml]
             [--report FILE.pdf [--site TEXT] [--by NAME]]
                          the commissioning round: waits for one new sensor at
                          the factory address A (default 1), gives it the next
                          free address from N (skipping any that answers), checks
                          it at both addresses, reads its parameters, takes a label
                          (asked on a terminal, or the next line of --labels) and
                          adds a row to the sheet, rewritten after each sensor;
                          --agent-config writes the bus for pv28d4n-agent (added
                          after the buses of an existing file); --report writes
                          the PDF handover record when the round ends. Ends after K
                          sensors, at Ctrl+C or at the end of the labels; exit
                          code 6 when a sensor did not take its address, 3 when
                          fewer than K sensors came
  raw HEX...              sends the bytes with the CRC appended (--no-crc: as
                          they are) and prints the reply in hex

Options:
  -p, --port PORT         a device path (%3) or COMn, resolved as the
                          window resolves it (PV28D4N_COM&lt;n&gt; wins), or
                          tcp://HOST:PORT for a serial device server
  -b, --baud RATE         %1 (default %2)
  -a, --address N         the sensor&apos;s bus address (default 1)
  -t, --timeout MS        reply time-out (default: the line time of the
                          exchange at that rate plus 100 ms)
  -r, --retries N         tries after the first when no good reply comes (default 2)
      --format FORMAT     text, csv or json (default text); keys are English
  -v, --verbose           every frame sent and received, in hex, on standard error
  -h, --help              this text
  -V, --version           the version

Exit codes:
  0  success
  1  usage error
  2  the port cannot be opened
  3  no reply
  4  a malformed reply (the failed check is named)
  5  an exception reply (its meaning is named)
  6  a written value or address does not read back
</source>
        <translation>用法: pv28d4n-cli [选项] 命令 [参数]

通过 Modbus RTU 与 PV28D4N 环境传感器通信, 并检查每个应答:
CRC、地址、功能码、字节数和异常应答。

命令:
  read                    五个测量值及其单位
  watch [--interval 毫秒] [--count 次数] [--output 文件]
                          循环读取, 以 CSV 每次查询一行; Ctrl+C 结束,
                          并在标准错误输出上给出统计; 线路断开后重新打开,
                          无法恢复时以退出码 2 结束
  params                  十二个校正参数
  get 参数                一个参数; 参数为序号 0-11 或键名
  set 参数 值             写入一个参数, 然后读回并比较
  address                 询问传感器的地址 (在总线地址 250)
  address set 新地址 [--from 原地址]
                          把原地址 (默认: -a) 的传感器改为新地址 (1-35)
                          并确认: 不带 --from 时 (线路上只有一个传感器)
                          在地址 250 询问地址; 带 --from 时 (总线上)
                          在新地址读取测量值, 并确认原地址不再应答
  scan [--ports 列表] [--bauds 列表] [--addresses 列表]
                          在每个现有串口 (或列出的串口, 以逗号分隔) 上
                          以每种波特率查找传感器; tcp:// 端口只用一种波特率,
                          即服务器自己的 (--bauds 的第一个, 或 -b);
                          --addresses 1-35 在找到传感器处逐个查询这些地址,
                          列出总线上的全部传感器
  commission --first N --sheet 文件.csv [--factory-address A] [--count K]
             [--labels 文件] [--agent-config 文件.toml]
             [--report 文件.pdf [--site 文字] [--by 姓名]]
                          批量编址: 在出厂地址 A (默认 1) 等待一个新传感器,
                          给它从 N 起下一个空闲地址 (跳过有应答的地址), 在新旧
                          两个地址上检查, 读出其参数, 取一个位置标签 (在终端上
                          询问, 或取 --labels 的下一行), 并在表格中加一行; 表格
                          在每个传感器之后重写; --agent-config 写出
                          pv28d4n-agent 的总线配置 (已有文件则加在其后);
                          --report 在结束时写出 PDF 交接记录。K 个传感器之后、
                          Ctrl+C 或标签用完时结束; 有传感器未接受地址时退出码
                          为 6, 来的传感器少于 K 个时为 3
  raw 十六进制...         发送这些字节并附加 CRC (--no-crc: 原样发送),
                          以十六进制显示应答

选项:
  -p, --port 串口         设备路径 (%3) 或 COMn, 解析方式与窗口相同
                          (PV28D4N_COM&lt;n&gt; 优先), 或串口服务器的
                          tcp://主机:端口
  -b, --baud 波特率       %1 (默认 %2)
  -a, --address N         传感器的总线地址 (默认 1)
  -t, --timeout 毫秒      应答超时 (默认: 该波特率下交换的线路时间加 100 ms)
  -r, --retries N         没有正确应答时的重试次数 (默认 2)
      --format 格式       text、csv 或 json (默认 text); 键名为英文
  -v, --verbose           在标准错误输出上以十六进制显示收发的每一帧
  -h, --help              本说明
  -V, --version           版本

退出码:
  0  成功
  1  用法错误
  2  无法打开串口
  3  无应答
  4  应答格式有误 (给出未通过的检查)
  5  异常应答 (给出其含义)
  6  写入的值或地址读回不一致
</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>无法读取 %1: %2</translation>
    </message>
    <message>
        <source>the label %1 is in %2 twice: every sensor needs its own</source>
        <translation>标签 %1 在 %2 中出现两次: 每个传感器需要自己的标签</translation>
    </message>
    <message>
        <source>commission needs --first N and --sheet FILE.csv</source>
        <translation>commission 需要 --first N 和 --sheet 文件.csv</translation>
    </message>
    <message>
        <source>no terminal to ask for labels on: give them with --labels FILE</source>
        <translation>没有可询问标签的终端: 请用 --labels 文件 给出标签</translation>
    </message>
    <message>
        <source>%1 holds %2 labels for %3 sensors, and there is no terminal to ask for more on</source>
        <translation>%1 只有 %2 个标签, 要 %3 个传感器, 且没有可询问更多标签的终端</translation>
    </message>
    <message>
        <source>%1 exists already: a round never writes over a sheet; give another --sheet</source>
        <translation>%1 已存在: 编址不会覆盖已有表格; 请给出另一个 --sheet</translation>
    </message>
    <message>
        <source>cannot write %1: its folder cannot be written</source>
        <translation>无法写入 %1: 其文件夹不可写</translation>
    </message>
    <message>
        <source>sensor %1: connect it alone at address %2; it gets address %3 (done %4, failed %5%6)</source>
        <translation>第 %1 个传感器: 请单独接在地址 %2; 它将得到地址 %3 (完成 %4 个, 失败 %5 个%6)</translation>
    </message>
    <message>
        <source>, of %1</source>
        <translation>, 共 %1 个</translation>
    </message>
    <message>
        <source>address %1 answers already: skipped</source>
        <translation>地址 %1 已有应答: 跳过</translation>
    </message>
    <message>
        <source>sensor %1 answers at address %2, and nothing at %3</source>
        <translation>第 %1 个传感器在地址 %2 应答, 地址 %3 已无应答</translation>
    </message>
    <message>
        <source>the line is lost (%1): waiting for it to come back</source>
        <translation>线路已断开 (%1): 等待线路恢复</translation>
    </message>
    <message>
        <source>the line is back: the round goes on</source>
        <translation>线路已恢复: 编址继续</translation>
    </message>
    <message>
        <source>label of sensor %1 (address %2): </source>
        <translation>第 %1 个传感器 (地址 %2) 的标签: </translation>
    </message>
    <message>
        <source>sensor %1 done: address %2, %3 (%4); %5</source>
        <translation>第 %1 个传感器完成: 地址 %2, %3 (%4); %5</translation>
    </message>
    <message>
        <source>sensor %1 failed at address %2; its row is in the sheet</source>
        <translation>第 %1 个传感器在地址 %2 失败; 已记入表格</translation>
    </message>
    <message>
        <source>done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>round ended: %1 sensors done, %2 failed; the sheet is %3</source>
        <translation>编址结束: 完成 %1 个传感器, 失败 %2 个; 表格为 %3</translation>
    </message>
</context>
<context>
    <name>commissioning</name>
    <message>
        <source>no free address is left from %1 to %2</source>
        <translation>从 %1 到 %2 已没有空闲地址</translation>
    </message>
    <message>
        <source>more than one sensor answers at address %1: connect one new sensor at a time</source>
        <translation>不止一个传感器在地址 %1 应答: 请一次只接一个新传感器</translation>
    </message>
    <message>
        <source>sensor %1 did not take address %2: it still answers at address %3; disconnect it</source>
        <translation>第 %1 个传感器未接受地址 %2: 它仍在地址 %3 应答; 请断开它</translation>
    </message>
    <message>
        <source>sensor %1 does not answer at its new address %2</source>
        <translation>第 %1 个传感器在新地址 %2 无应答</translation>
    </message>
    <message>
        <source>no sensor waits for a label</source>
        <translation>没有传感器在等待标签</translation>
    </message>
    <message>
        <source>the label is empty</source>
        <translation>标签为空</translation>
    </message>
    <message>
        <source>the label %1 is already used</source>
        <translation>标签 %1 已被使用</translation>
    </message>
    <message>
        <source>the label %1 is already used for sensor %2</source>
        <translation>标签 %1 已用于第 %2 个传感器</translation>
    </message>
    <message>
        <source>stopped while sensor %1 was being given address %2: check it before the next round</source>
        <translation>在给第 %1 个传感器设地址 %2 时停止: 下一轮之前请检查它</translation>
    </message>
</context>
</TS>
