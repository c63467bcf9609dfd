/*
 * Holds three fixed tables of common surnames and given-name characters and answers membership
 * questions against them. Each table is a function-local static, built on first use and reused by
 * every later call. surnameLength decides whether a name opens with a compound surname, and
 * fitsSurname uses that length to test a character against either the single-surname table or the
 * compound ones at the same position.
 */
#include "idcard/CommonNames.h"

#include <QString>
#include <QStringList>

namespace idcard::names {

namespace {

// About the 280 most frequent single surnames, most frequent first.
const QString &singleSurnames()
{
    static const QString surnames = QStringLiteral(
        "王李张刘陈杨黄赵吴周徐孙马朱胡郭何林高罗郑梁谢宋唐许韩邓冯曹彭曾肖田董潘袁蔡蒋余于杜叶程魏苏吕丁任卢姚沈"
        "钟姜崔谭陆范汪廖石金韦贾夏付傅方邹熊白孟秦邱侯江尹薛闫阎段雷龙黎史陶贺毛郝顾龚邵万覃武钱戴严莫孔向常汤"
        "康易乔赖文施洪辛柯庄滕樊殷祝庞季凌邢温倪卓鲍喻裴葛齐牛颜安蒲聂章鲁欧岳梅苗单项耿焦霍关纪舒屈包左涂甘尚"
        "童柴伍申翟管华时麻胥成褚毕邬佘芦解车祁闵阮蓝农冉饶柳艾路尤盛丛谷景杭池詹游兰连司宁符占巫苟薄邝全强蒙桂"
        "郁晏戚米封骆卜刁乐冷晋寇缪巩虞宫曲谈蔺仇宗阳母贝官商门费房隋栗荣宣姬和鞠粟揭幸沙元容伏战窦练查滑晁明麦"
        "原楚位湛奚仲计党狄郎吉卫索井戈卞荆甄储祖谌廉兆");
    return surnames;
}

const QStringList &compoundSurnames()
{
    static const QStringList surnames = QStringLiteral("欧阳 司马 上官 诸葛 东方 皇甫 令狐 慕容 夏侯 尉迟 公孙 长孙 宇文 司徒 "
                                                       "端木 澹台 轩辕 呼延 独孤 南宫 西门 申屠 太史 闻人 钟离")
                                            .split(QLatin1Char(' '));
    return surnames;
}

const QString &givenNameCharacters()
{
    static const QString characters = QStringLiteral(
        "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉兰萍红建文辉力飞鹏宇浩凯俊晨欣怡佳婷雪琳晓志国海林斌波"
        "宁颖倩梅丹健峰鑫博瑞子轩梓涵思雨嘉诗天宏家新春荣云凤洁珍金淑振东成清永德龙庆彬慧晶燕莉蕾琪璐一乐亮仁伦佩"
        "依信光克兵冬冰创利劲勤卫南卿厚友双发君启哲坤城培基士壮夫奇好如妍妮姗姝娇娴婉婕媛学安宗定宜宝实富宽寒峻川"
        "巧帆希帅广康延弘彤彦影征徽心忠怀恒恩悦惠想意敬方旭昊昌星昭晋晖晗晴智曦朋朗松柏栋树桐桥梦森楠欢正武毅民江"
        "泉泰洪洲润淼源溪滨潇澜炜烨焕然煜照熙爽玲珊珠琦琴瑜瑶璇甜生田盈睿石硕祥福秋程童竹笑筱素纯继绍维缘群翔翠翰"
        "聪胜舒良艺芬芸苗若茜茹莹菲萌蓉蔚蓓薇虹诚语谦豪贤贵越跃辰达远逸道邦钧铭锋锦镇长阳雅雄雯震霖露青靖韵顺风香"
        "馨骏鸣鸿鹤麟黎亚伊会全冠凡凌娅泽宸钰淳朝岩岚巍琛璋萱蕊芝芹莲菊虎彪勋功业山水月花丰年喜美容贞和谐");
    return characters;
}

} // namespace

int surnameLength(QStringView name)
{
    // A prefix match is enough, so a two-character name that is itself a compound surname also
    // gives 2.
    for (const QString &compound : compoundSurnames())
        if (name.startsWith(compound))
            return 2;
    return 1;
}

bool fitsSurname(QChar c, int position, int length)
{
    // A single surname has only one place, so any position other than 0 never fits.
    if (length == 1)
        return position == 0 && singleSurnames().contains(c);
    // Each character is tested alone against every compound at that position: '阳' at position 1
    // fits through "欧阳", and '马' at position 1 fits through "司马".
    for (const QString &compound : compoundSurnames())
        if (position < compound.size() && compound[position] == c)
            return true;
    return false;
}

bool commonInGivenNames(QChar c) { return givenNameCharacters().contains(c); }

} // namespace idcard::names
