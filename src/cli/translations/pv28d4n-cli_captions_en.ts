<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>ParamCaption</name>
    <message>
        <source>电压值</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>缩放系数</source>
        <translation>Scale factor</translation>
    </message>
    <message>
        <source>偏移量</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>电压低值</source>
        <translation>Voltage low</translation>
    </message>
    <message>
        <source>电压高值</source>
        <translation>Voltage high</translation>
    </message>
    <message>
        <source>量程下限</source>
        <translation>Range low</translation>
    </message>
    <message>
        <source>量程上限</source>
        <translation>Range high</translation>
    </message>
    <message>
        <source>温度偏移</source>
        <translation>Temperature offset</translation>
    </message>
    <message>
        <source>湿度偏移</source>
        <translation>Humidity offset</translation>
    </message>
    <message>
        <source>光照量程缩放</source>
        <translation>Light range scale</translation>
    </message>
    <message>
        <source>光照偏移</source>
        <translation>Light offset</translation>
    </message>
    <message>
        <source>气压偏移</source>
        <translation>Pressure offset</translation>
    </message>
</context>
</TS>
