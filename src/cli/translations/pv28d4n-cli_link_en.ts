<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>CommSet</name>
    <message>
        <source>无法创建文件夹 %1</source>
        <translation>cannot create the folder %1</translation>
    </message>
</context>
<context>
    <name>seriallink::LineAddress</name>
    <message>
        <source>IPv6 地址缺少 &quot;]&quot;</source>
        <translation>the IPv6 address lacks its &quot;]&quot;</translation>
    </message>
    <message>
        <source>IPv6 地址须写在方括号中（tcp://[地址]:端口）</source>
        <translation>an IPv6 address goes in brackets (tcp://[ADDRESS]:PORT)</translation>
    </message>
    <message>
        <source>&quot;%1&quot; 不是 IPv6 地址</source>
        <translation>&quot;%1&quot; is not an IPv6 address</translation>
    </message>
    <message>
        <source>主机名 &quot;%1&quot; 无效</source>
        <translation>the host name &quot;%1&quot; is not valid</translation>
    </message>
    <message>
        <source>只支持 tcp:// 地址或串口设备路径</source>
        <translation>only tcp:// addresses and serial device paths are supported</translation>
    </message>
    <message>
        <source>端口号 &quot;%1&quot; 无效，应为 1 到 65535</source>
        <translation>the port number &quot;%1&quot; is not valid: it must be 1 to 65535</translation>
    </message>
    <message>
        <source>缺少主机名或 IP 地址</source>
        <translation>the host name or IP address is missing</translation>
    </message>
    <message>
        <source>缺少端口号（tcp://主机:端口）</source>
        <translation>the port number is missing (tcp://HOST:PORT)</translation>
    </message>
</context>
<context>
    <name>seriallink::LineFailure</name>
    <message>
        <source>无法打开 %1: 设备不存在 (适配器是否已插入?)</source>
        <translation>cannot open %1: no such device (is the adapter plugged in?)</translation>
    </message>
    <message>
        <source>无法打开 %1: 没有权限。请把用户加入 %2 组 (sudo usermod -aG %2 $USER) 并重新登录</source>
        <translation>cannot open %1: no permission. Add your user to the group %2 (sudo usermod -aG %2 $USER) and log in again</translation>
    </message>
    <message>
        <source>无法打开 %1: 串口被占用 (另一个程序已打开它)</source>
        <translation>cannot open %1: the port is busy (another program has it open)</translation>
    </message>
    <message>
        <source>无法打开 %1: %2</source>
        <translation>cannot open %1: %2</translation>
    </message>
    <message>
        <source>无法打开 %1: 主机名无法解析 (%2)</source>
        <translation>cannot open %1: the host name does not resolve (%2)</translation>
    </message>
    <message>
        <source>无法打开 %1: 连接被拒绝 (服务器的 TCP 端口是否正确?)</source>
        <translation>cannot open %1: the connection was refused (is the server&apos;s TCP port right?)</translation>
    </message>
    <message>
        <source>无法打开 %1: 服务器没有响应 (%2)</source>
        <translation>cannot open %1: the server does not answer (%2)</translation>
    </message>
    <message>
        <source>无法打开 %1: 无法到达该主机 (%2)</source>
        <translation>cannot open %1: the host cannot be reached (%2)</translation>
    </message>
    <message>
        <source>端口地址无效: %1</source>
        <translation>invalid port address %1</translation>
    </message>
    <message>
        <source>无法打开 %1: 没有这个串口</source>
        <translation>cannot open %1: there is no such serial port</translation>
    </message>
</context>
<context>
    <name>seriallink::MSComm</name>
    <message>
        <source>串口已打开，不能更换端口</source>
        <translation>the port is open: its number cannot be changed</translation>
    </message>
    <message>
        <source>端口号 %1 无效</source>
        <translation>the port number %1 is not valid</translation>
    </message>
    <message>
        <source>串口参数 &quot;%1&quot; 无效</source>
        <translation>the line settings &quot;%1&quot; are not valid</translation>
    </message>
    <message>
        <source>找不到 COM%1 对应的串口设备</source>
        <translation>there is no serial device for COM%1</translation>
    </message>
    <message>
        <source>COM%1 的串口设备已断开</source>
        <translation>the serial device of COM%1 was disconnected</translation>
    </message>
    <message>
        <source>串口未打开</source>
        <translation>the port is not open</translation>
    </message>
</context>
</TS>
